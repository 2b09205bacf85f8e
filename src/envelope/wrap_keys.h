// The AES envelope's two wrapping keys and their round keys, derived by the compiler from the
// deployment's constants (talvex_deployment.h, written at configure time): a seal or an open
// expands only its payload key at run time.
#ifndef TALVEX_ENVELOPE_WRAP_KEYS_H
#define TALVEX_ENVELOPE_WRAP_KEYS_H

#include <stdint.h>

#include "aes/aes_const_keys.h"
#include "talvex_deployment.h"

namespace talvex {

struct WrapKey {
  uint8_t bytes[16];
};

// Version 1: byte i is the low byte of ~i ^ (P * (i + A)), with P = (i * M) >> (i mod 4).
constexpr WrapKey wrap_key_v1() {
  WrapKey k{};
  const uint32_t m = TALVEX_WRAP_V1_MULTIPLIER;
  const uint32_t a = TALVEX_WRAP_V1_OFFSET;
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t p = (i * m) >> (i % 4u);
    k.bytes[i] = static_cast<uint8_t>(~i ^ (p * (i + a)));
  }
  return k;
}

// Version 2: the 16 seed bytes, ((16 - i) * Q) ^ r with Q = (i * M2) >> (i mod 8) and r counting
// down from the start by the step; then the four CRC-32 lanes of the seed (byte i to lane
// i mod 4), as little-endian words, lane 0 first.
constexpr WrapKey wrap_key_v2() {
  const uint32_t m = TALVEX_WRAP_V2_MULTIPLIER;
  uint8_t seed[16] = {};
  uint8_t r = static_cast<uint8_t>(TALVEX_WRAP_V2_START);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t q = (i * m) >> (i % 8u);
    seed[i] = static_cast<uint8_t>(((16u - i) * q) ^ r);
    r = static_cast<uint8_t>(r - static_cast<uint8_t>(TALVEX_WRAP_V2_STEP));
  }
  uint32_t lanes[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t v = lanes[i % 4u] ^ seed[i];
    for (unsigned b = 0; b < 8; ++b) v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1u)));
    lanes[i % 4u] = v;
  }
  WrapKey k{};
  for (uint32_t i = 0; i < 16; ++i) {
    k.bytes[i] = static_cast<uint8_t>(~lanes[i / 4u] >> (8u * (i % 4u)));
  }
  return k;
}

constexpr AesRoundKeys wrap_round_keys_v1() { return aes_const_round_keys(wrap_key_v1().bytes); }
constexpr AesRoundKeys wrap_round_keys_v2() { return aes_const_round_keys(wrap_key_v2().bytes); }

}  // namespace talvex

#endif
