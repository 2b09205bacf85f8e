// Opens hostile bytes as an RSA envelope with the development deployment's opening modulus.
// Input: one mode byte, then the envelope. Bit 0 clear: the bytes are the envelope as received.
// Bit 0 set: the next 128 bytes are the block the public-key step is to recover (its first byte
// forced to 0 so that it lies below the modulus); the target signs it with the development
// private key and puts the result in front of the remaining bytes, so that every check after
// the RSA step is reached. Bit 1 selects GA70 with the modulus passed explicitly over GA20. The
// envelope sits in a heap block of exactly its size; with bit 2 set, at an address that is not a
// multiple of 4 (the opener does not require alignment). For signed blocks the outcome is predicted
// independently and the opened plaintext and session key are recomputed with the primitives.
#include <vector>

#include "aes/aes.h"
#include "crc/crc.h"
#include "support/dev_keys.h"
#include "fuzz/fuzz_support.h"

namespace {

// True if the block recovered from the envelope is one GA70 must accept for size.
bool block_opens(const CipherContext* ctx, const uint8_t* block, uint32_t size) {
  if (block[0] != 0 || block[1] != 1) return false;
  uint32_t sep = 0;
  for (uint32_t i = 2; i <= 126; ++i) {
    if (block[i] == 0) {
      sep = i;
      break;
    }
  }
  if (sep != 11) return false;  // a 116-byte message, 9 padding bytes
  const uint32_t n = talvex_test::Load32(block + 12);
  return GA17(ctx, n) == static_cast<int32_t>(size);
}

// Checks the opened buffer against the plaintext and session key recomputed from the block and
// the bytes after it.
void check_opened(CipherContext* ctx, const uint8_t* block, const uint8_t* tail, uint32_t size,
                  const uint8_t* buf) {
  const uint32_t n = talvex_test::Load32(block + 12);
  FUZZ_CHECK(talvex_test::Load32(buf) == n);
  FUZZ_CHECK(talvex_test::Load32(buf + 12) == n);
  std::vector<uint8_t> payload(size - 32);
  memcpy(payload.data(), block + 32, 96);
  memcpy(payload.data() + 96, tail, size - 128);
  uint8_t key[16];
  memcpy(key, block + 16, 16);
  GB03(ctx->aesContext, payload.data(), n, key);
  const uint32_t blocks = ((n + 15u) / 16u) * 16u;
  FUZZ_CHECK(memcmp(buf + 32, payload.data(), blocks) == 0);
  uint32_t lanes[4];
  GE02(payload.data(), n, lanes, ctx->crcTable);
  for (int k = 0; k < 4; ++k) {
    const uint32_t word = talvex_test::Load32(key + 4 * k) ^ lanes[3 - k];
    FUZZ_CHECK(talvex_test::Load32(buf + 16 + 4 * k) == word);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dev_keys::load(TALVEX_DEV_DEPLOYMENT_DIR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x10000000u) return 0;
  CipherContext* ctx = fuzz_support::shared_context();
  const uint8_t mode = data[0];
  const bool explicitModulus = (mode & 2u) != 0;
  const size_t shift = (mode & 4u) != 0 ? 1 + (mode >> 3) % 3 : 0;
  ++data;
  --size;
  if ((mode & 1u) == 0) {
    uint8_t* buf = fuzz_support::unaligned_copy(data, size, shift);
    const uint32_t size32 = static_cast<uint32_t>(size);
    const int32_t r = explicitModulus ? GA70(ctx, buf, size32, ga82) : GA20(ctx, buf, size32);
    if (r == 0) {
      const uint32_t n = talvex_test::Load32(buf);
      FUZZ_CHECK(GA17(ctx, n) == static_cast<int32_t>(size32));
      FUZZ_CHECK(talvex_test::Load32(buf + 12) == n);
    }
    free(buf - shift);
    return 0;
  }
  if (size < 128) return 0;
  uint8_t block[128];
  memcpy(block, data, 128);
  block[0] = 0;
  uint8_t* buf = fuzz_support::unaligned_copy(data, size, shift);
  dev_keys::private_op(dev_keys::kOpen, block, buf);
  const uint32_t size32 = static_cast<uint32_t>(size);
  const int32_t r = explicitModulus ? GA70(ctx, buf, size32, ga82) : GA20(ctx, buf, size32);
  FUZZ_CHECK((r == 0) == block_opens(ctx, block, size32));
  if (r == 0) check_opened(ctx, block, data + 128, size32, buf);
  free(buf - shift);
  return 0;
}
