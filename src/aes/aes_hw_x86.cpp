// Row-wise AES-128 on AES-NI. Compiled with -maes -mssse3 (this file only); runs only where
// cpu_features() reports kCpuAes. Eight blocks in flight hide the latency of the round
// instruction. The round instructions take time independent of key and data.
#include "aes/aes_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace talvex {
namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// t: byte 4i + j of the result is byte 4j + i of v.
inline __m128i transpose(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

const uint32_t kLanes = 8;

}  // namespace

void aes_encrypt_hw(const AesContext* ctx, uint8_t* data, uint32_t blocks) {
  // Slot 0 is added before the block is transposed; slots 1 to 9 are transposed already.
  __m128i k[11];
  for (unsigned r = 0; r < 10; ++r) k[r] = load(ctx->encRoundKeys[r]);
  k[10] = transpose(load(ctx->encRoundKeys[10]));
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, data += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      x[i] = transpose(_mm_xor_si128(load(data + 16 * i), k[0]));
    }
#pragma GCC unroll 9
    for (unsigned r = 1; r < 10; ++r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = _mm_aesenc_si128(x[i], k[r]);
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      store(data + 16 * i, transpose(_mm_aesenclast_si128(x[i], k[10])));
    }
  }
  for (; left > 0; --left, data += 16) {
    __m128i x = transpose(_mm_xor_si128(load(data), k[0]));
    for (unsigned r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, k[r]);
    store(data, transpose(_mm_aesenclast_si128(x, k[10])));
  }
}

void aes_decrypt_hw(const AesContext* ctx, uint8_t* data, uint32_t blocks) {
  // Slot 10 is added before the block is transposed; slot 0 is transposed for the last round.
  __m128i k[11];
  k[0] = transpose(load(ctx->decRoundKeys[0]));
  for (unsigned r = 1; r < 11; ++r) k[r] = load(ctx->decRoundKeys[r]);
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, data += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      x[i] = transpose(_mm_xor_si128(load(data + 16 * i), k[10]));
    }
#pragma GCC unroll 9
    for (unsigned r = 9; r >= 1; --r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      store(data + 16 * i, transpose(_mm_aesdeclast_si128(x[i], k[0])));
    }
  }
  for (; left > 0; --left, data += 16) {
    __m128i x = transpose(_mm_xor_si128(load(data), k[10]));
    for (unsigned r = 9; r >= 1; --r) x = _mm_aesdec_si128(x, k[r]);
    store(data, transpose(_mm_aesdeclast_si128(x, k[0])));
  }
}

}  // namespace talvex
#endif
