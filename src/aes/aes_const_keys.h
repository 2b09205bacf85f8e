// GB08's key expansion evaluated by the compiler, for keys that are fixed when the library is
// built (the envelopes' wrapping keys, which come from the deployment's build settings). The
// result has the layout GB08 leaves in the context: slots 0 to 10 of encRoundKeys and of
// decRoundKeys. Nothing here runs in the library; a call with a key known only at run time is
// refused by the compiler wherever the result is declared constexpr.
#ifndef TALVEX_AES_AES_CONST_KEYS_H
#define TALVEX_AES_AES_CONST_KEYS_H

#include <stdint.h>

namespace talvex {

struct AesRoundKeys {
  uint8_t enc[11][16];  // encRoundKeys slots 0 to 10
  uint8_t dec[11][16];  // decRoundKeys slots 0 to 10
};

namespace const_keys {

constexpr uint8_t xtime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80u) != 0 ? 0x1bu : 0x00u));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if ((b >> i) & 1u) r = static_cast<uint8_t>(r ^ a);
    a = xtime(a);
  }
  return r;
}

// The S-box entry of x: the inverse x^254 (0 for 0), then the affine map.
constexpr uint8_t sbox(uint8_t x) {
  // x^254 by the chain 2, 3, 6, 12, 15, 30, 60, 120, 240, 252, 254.
  const uint8_t x2 = gmul(x, x), x3 = gmul(x2, x), x12 = gmul(gmul(x3, x3), gmul(x3, x3));
  const uint8_t x15 = gmul(x12, x3);
  const uint8_t x30 = gmul(x15, x15), x60 = gmul(x30, x30), x120 = gmul(x60, x60);
  const uint8_t inv = gmul(gmul(gmul(x120, x120), x12), x2);
  uint8_t s = 0x63;
  for (unsigned k = 0; k < 5; ++k) {
    s = static_cast<uint8_t>(s ^ ((inv << k) | (inv >> ((8u - k) & 7u))));
  }
  return s;
}

}  // namespace const_keys

constexpr AesRoundKeys aes_const_round_keys(const uint8_t (&key)[16]) {
  using namespace const_keys;
  AesRoundKeys out{};
  uint8_t rk[11][16] = {};
  for (unsigned i = 0; i < 16; ++i) rk[0][i] = key[i];
  uint8_t rcon = 1;
  for (unsigned r = 1; r <= 10; ++r) {
    const uint8_t* p = rk[r - 1];
    // RotWord, SubWord, the round constant into the first byte.
    const uint8_t t[4] = {static_cast<uint8_t>(sbox(p[13]) ^ rcon), sbox(p[14]), sbox(p[15]),
                          sbox(p[12])};
    for (unsigned j = 0; j < 4; ++j) rk[r][j] = static_cast<uint8_t>(p[j] ^ t[j]);
    for (unsigned i = 4; i < 16; ++i) rk[r][i] = static_cast<uint8_t>(p[i] ^ rk[r][i - 4]);
    rcon = xtime(rcon);
  }
  for (unsigned r = 0; r <= 10; ++r) {
    for (unsigned i = 0; i < 4; ++i) {
      for (unsigned j = 0; j < 4; ++j) {
        const bool middle = r >= 1 && r <= 9;
        // Slots 1 to 9 hold t(round key): byte 4i + j from byte 4j + i.
        out.enc[r][4 * i + j] = middle ? rk[r][4 * j + i] : rk[r][4 * i + j];
      }
    }
    for (unsigned m = 0; m < 4; ++m) {
      const uint8_t* c = &out.enc[r][4 * m];  // column m of the (transposed) slot
      const bool middle = r >= 1 && r <= 9;
      for (unsigned row = 0; row < 4; ++row) {
        out.dec[r][4 * m + row] =
            middle
                ? static_cast<uint8_t>(gmul(c[row], 0x0e) ^ gmul(c[(row + 1) % 4], 0x0b) ^
                                       gmul(c[(row + 2) % 4], 0x0d) ^ gmul(c[(row + 3) % 4], 0x09))
                : c[row];
      }
    }
  }
  return out;
}

}  // namespace talvex

#endif
