// Row-wise AES-128 on AES-NI. Compiled with -maes -mssse3 (this file only); runs only where
// cpu_features() reports kCpuAes. Eight blocks in flight hide the latency of the round
// instruction. The round instructions take time independent of key and data, and so does the
// key expansion on AESKEYGENASSIST and AESIMC.
#include "aes/aes_internal.h"

#if defined(__x86_64__) || defined(__i386__)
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

// Round key r + 1 from round key r: AESKEYGENASSIST gives RotWord(SubWord(w3)) ^ rcon in its
// last word; broadcast, it is added to the prefix XORs w0, w0^w1, w0^w1^w2, w0^..^w3.
template <int kRcon>
inline __m128i next_round_key(__m128i k) {
  const __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, kRcon), 0xff);
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 8));
  return _mm_xor_si128(k, t);
}

// Slot r (1 to 9) of both areas from round key r: t(k), and AESIMC of t(k), which is
// InvMixColumns of each column of t(k).
inline void store_middle(AesContext* ctx, unsigned r, __m128i k) {
  const __m128i t = transpose(k);
  store(ctx->encRoundKeys[r], t);
  store(ctx->decRoundKeys[r], _mm_aesimc_si128(t));
}

}  // namespace

void aes_key_expand_hw(AesContext* ctx, const uint8_t* key) {
  __m128i k = load(key);
  store(ctx->encRoundKeys[0], k);
  store(ctx->decRoundKeys[0], k);
  k = next_round_key<0x01>(k);
  store_middle(ctx, 1, k);
  k = next_round_key<0x02>(k);
  store_middle(ctx, 2, k);
  k = next_round_key<0x04>(k);
  store_middle(ctx, 3, k);
  k = next_round_key<0x08>(k);
  store_middle(ctx, 4, k);
  k = next_round_key<0x10>(k);
  store_middle(ctx, 5, k);
  k = next_round_key<0x20>(k);
  store_middle(ctx, 6, k);
  k = next_round_key<0x40>(k);
  store_middle(ctx, 7, k);
  k = next_round_key<0x80>(k);
  store_middle(ctx, 8, k);
  k = next_round_key<0x1b>(k);
  store_middle(ctx, 9, k);
  k = next_round_key<0x36>(k);
  store(ctx->encRoundKeys[10], k);
  store(ctx->decRoundKeys[10], k);
}

void aes_encrypt_hw(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  // Slot 0 is added before the block is transposed; slots 1 to 9 are transposed already.
  __m128i k[11];
  for (unsigned r = 0; r < 10; ++r) k[r] = load(ctx->encRoundKeys[r]);
  k[10] = transpose(load(ctx->encRoundKeys[10]));
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      x[i] = transpose(_mm_xor_si128(load(in + 16 * i), k[0]));
    }
#pragma GCC unroll 9
    for (unsigned r = 1; r < 10; ++r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = _mm_aesenc_si128(x[i], k[r]);
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      store(out + 16 * i, transpose(_mm_aesenclast_si128(x[i], k[10])));
    }
  }
  for (; left > 0; --left, in += 16, out += 16) {
    __m128i x = transpose(_mm_xor_si128(load(in), k[0]));
    for (unsigned r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, k[r]);
    store(out, transpose(_mm_aesenclast_si128(x, k[10])));
  }
}

void aes_decrypt_hw(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  // Slot 10 is added before the block is transposed; slot 0 is transposed for the last round.
  __m128i k[11];
  k[0] = transpose(load(ctx->decRoundKeys[0]));
  for (unsigned r = 1; r < 11; ++r) k[r] = load(ctx->decRoundKeys[r]);
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      x[i] = transpose(_mm_xor_si128(load(in + 16 * i), k[10]));
    }
#pragma GCC unroll 9
    for (unsigned r = 9; r >= 1; --r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      store(out + 16 * i, transpose(_mm_aesdeclast_si128(x[i], k[0])));
    }
  }
  for (; left > 0; --left, in += 16, out += 16) {
    __m128i x = transpose(_mm_xor_si128(load(in), k[10]));
    for (unsigned r = 9; r >= 1; --r) x = _mm_aesdec_si128(x, k[r]);
    store(out, transpose(_mm_aesdeclast_si128(x, k[0])));
  }
}

}  // namespace talvex
#endif
