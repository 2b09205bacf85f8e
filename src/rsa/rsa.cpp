#include "rsa/rsa.h"

#include "common/byte_routines.h"
#include "common/bytes.h"
#include "common/random.h"
#include "mpint/mpint.h"
#include "rsa/rsa_internal.h"

namespace {

constexpr uint32_t kBlockBytes = 128;
constexpr uint32_t kMaxMessage = kBlockBytes - 11u;  // 117: 3 framing bytes and 8 of padding
constexpr uint32_t kPublicExponent = 65537u;

// Fills count bytes at p with random non-zero bytes from source: draws count bytes in place,
// then replaces every zero byte from a small pool that is refilled as it runs dry. Returns 0, or
// -1 when the source fails.
int32_t nonzero_random(uint8_t* p, uint32_t count, talvex::RandomSource source) {
  if (count == 0) return 0;
  if (source(p, count) != 0) return -1;
  uint8_t pool[16];
  uint32_t left = 0;
  int32_t result = 0;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    while (p[i] == 0) {
      if (left == 0) {
        if (source(pool, sizeof pool) != 0) {
          result = -1;
          break;
        }
        left = sizeof pool;
      }
      p[i] = pool[--left];
    }
  }
  talvex::wipe(pool, sizeof pool);
  return result;
}

// 1 when a < b over n digits, else 0, from the borrow of a - b: every digit is read, nothing
// branches on them.
uint32_t less_than(const uint32_t* a, const uint32_t* b, uint32_t n) {
  uint32_t borrow = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t t = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    borrow = static_cast<uint32_t>(t >> 32) & 1u;
  }
  return borrow;
}

}  // namespace

int32_t GF05(uint8_t* out, const uint8_t* in, uint32_t inLen, const uint8_t* modulus) {
  if (inLen > kBlockBytes) return -1;
  uint32_t x[MP_MAX_DIGITS];
  uint32_t n[MP_MAX_DIGITS];
  uint32_t y[MP_MAX_DIGITS];
  GG01(x, MP_MAX_DIGITS, in, inLen);
  GG01(n, MP_MAX_DIGITS, modulus, kBlockBytes);
  const uint32_t nd = GG19(n, MP_MAX_DIGITS);
  // Compared over every digit, so an input above a short modulus is refused too; a zero modulus
  // compares below or equal to any input. Only the outcome is branched on.
  int32_t result = -1;
  if (less_than(x, n, MP_MAX_DIGITS) != 0) {
    if ((n[0] & 1u) != 0) {
      talvex::rsa_pow65537(y, x, n, nd);
    } else {
      // No Montgomery form for an even modulus (no RSA modulus is even): the general
      // exponentiation, which is not constant time.
      uint32_t e[MP_MAX_DIGITS];
      GG03(e, MP_MAX_DIGITS);
      e[0] = kPublicExponent;
      GG12(y, x, e, 1, n, nd);
    }
    GG02(out, kBlockBytes, y, nd);
    result = static_cast<int32_t>(kBlockBytes);
  }
  talvex::wipe(x, sizeof x);
  talvex::wipe(y, sizeof y);
  return result;
}

namespace talvex {

int32_t rsa_encrypt_type2(uint8_t* out, const uint8_t* msg, uint32_t msgLen, const uint8_t* modulus,
                          RandomSource source) {
  if (msgLen > kMaxMessage) return -1;
  uint8_t block[kBlockBytes];
  const uint32_t padding = kBlockBytes - 3u - msgLen;
  block[0] = 0x00;
  block[1] = 0x02;
  int32_t result = -1;
  if (nonzero_random(block + 2, padding, source) == 0) {
    block[2 + padding] = 0x00;
    GG25(block + 3 + padding, msg, msgLen);
    result = GF05(out, block, kBlockBytes, modulus);
  }
  wipe(block, sizeof block);
  return result;
}

}  // namespace talvex

int32_t GF01(uint8_t* out, const uint8_t* msg, uint32_t msgLen, const uint8_t* modulus) {
  return talvex::rsa_encrypt_type2(out, msg, msgLen, modulus, talvex::random_bytes);
}

int32_t GF06(uint8_t* out, const uint8_t* in, uint32_t inLen, const uint8_t* modulus) {
  if (inLen > kBlockBytes) return -1;
  uint8_t block[kBlockBytes];
  int32_t result = -1;
  if (GF05(block, in, inLen, modulus) == static_cast<int32_t>(kBlockBytes) && block[0] == 0x00 &&
      block[1] == 0x01) {
    // The separator is the first zero byte in offsets 2..126; the last byte is never examined.
    uint32_t sep = 2;
    while (sep < kBlockBytes - 1u && block[sep] != 0) ++sep;
    if (sep < kBlockBytes - 1u && sep >= 10u) {
      const uint32_t len = kBlockBytes - 1u - sep;
      GG25(out, block + sep + 1, len);
      result = static_cast<int32_t>(len);
    }
  }
  talvex::wipe(block, sizeof block);
  return result;
}
