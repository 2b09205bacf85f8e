// Row-wise AES-128 on VAES: the rounds of aes_hw_x86.cpp on 256-bit registers, two blocks an
// instruction. Compiled with -mavx2 -mvaes (this file only); runs only where cpu_features()
// reports kCpuWide. The round instruction starts twice a cycle and takes several cycles, so
// eight registers (16 blocks) are in flight; the last blocks go by four, two and one register,
// and an odd last block through the 128-bit form. The rounds take time independent of key and
// data, the transposition is a fixed byte shuffle, and only the block count picks a branch.
//
// Nothing here calls an inline function of another header: a copy of one compiled with these
// flags could be the copy the linker keeps for the whole library.
#include "aes/aes_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace talvex {
namespace {

inline __m256i load2(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store2(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m128i load1(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store1(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The round key in both halves.
inline __m256i both(const uint8_t* p) { return _mm256_broadcastsi128_si256(load1(p)); }

// t in each half: byte 4i + j of a block becomes byte 4j + i (VPSHUFB shuffles within halves).
inline __m256i transpose2(__m256i v) {
  return _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                          9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}
inline __m128i transpose1(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// kRegs registers (2 kRegs blocks) from in to out: every block is loaded before the first is
// stored, so in may equal out. k[0] is added before the transposition, k[1] to k[10] after it.
template <uint32_t kRegs>
inline void encrypt_group(const __m256i* k, uint8_t* out, const uint8_t* in) {
  __m256i x[kRegs];
#pragma GCC unroll 8
  for (uint32_t i = 0; i < kRegs; ++i)
    x[i] = transpose2(_mm256_xor_si256(load2(in + 32 * i), k[0]));
#pragma GCC unroll 9
  for (unsigned r = 1; r < 10; ++r) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kRegs; ++i) x[i] = _mm256_aesenc_epi128(x[i], k[r]);
  }
#pragma GCC unroll 8
  for (uint32_t i = 0; i < kRegs; ++i) {
    store2(out + 32 * i, transpose2(_mm256_aesenclast_epi128(x[i], k[10])));
  }
}

// The same for decryption: k[10] is added first, k[9] to k[1] by AESDEC, k[0] last.
template <uint32_t kRegs>
inline void decrypt_group(const __m256i* k, uint8_t* out, const uint8_t* in) {
  __m256i x[kRegs];
#pragma GCC unroll 8
  for (uint32_t i = 0; i < kRegs; ++i) {
    x[i] = transpose2(_mm256_xor_si256(load2(in + 32 * i), k[10]));
  }
#pragma GCC unroll 9
  for (unsigned r = 9; r >= 1; --r) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kRegs; ++i) x[i] = _mm256_aesdec_epi128(x[i], k[r]);
  }
#pragma GCC unroll 8
  for (uint32_t i = 0; i < kRegs; ++i) {
    store2(out + 32 * i, transpose2(_mm256_aesdeclast_epi128(x[i], k[0])));
  }
}

}  // namespace

void aes_encrypt_wide(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  // Slot 0 is added before the block is transposed; slots 1 to 9 are transposed already.
  __m256i k[11];
  for (unsigned r = 0; r < 10; ++r) k[r] = both(ctx->encRoundKeys[r]);
  k[10] = transpose2(both(ctx->encRoundKeys[10]));
  uint32_t left = blocks;
  for (; left >= 16; left -= 16, in += 256, out += 256) encrypt_group<8>(k, out, in);
  if (left >= 8) {
    encrypt_group<4>(k, out, in);
    left -= 8, in += 128, out += 128;
  }
  if (left >= 4) {
    encrypt_group<2>(k, out, in);
    left -= 4, in += 64, out += 64;
  }
  if (left >= 2) {
    encrypt_group<1>(k, out, in);
    left -= 2, in += 32, out += 32;
  }
  if (left == 1) {
    __m128i x = transpose1(_mm_xor_si128(load1(in), _mm256_castsi256_si128(k[0])));
    for (unsigned r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, _mm256_castsi256_si128(k[r]));
    store1(out, transpose1(_mm_aesenclast_si128(x, _mm256_castsi256_si128(k[10]))));
  }
}

void aes_decrypt_wide(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  // Slot 10 is added before the block is transposed; slot 0 is transposed for the last round.
  __m256i k[11];
  k[0] = transpose2(both(ctx->decRoundKeys[0]));
  for (unsigned r = 1; r < 11; ++r) k[r] = both(ctx->decRoundKeys[r]);
  uint32_t left = blocks;
  for (; left >= 16; left -= 16, in += 256, out += 256) decrypt_group<8>(k, out, in);
  if (left >= 8) {
    decrypt_group<4>(k, out, in);
    left -= 8, in += 128, out += 128;
  }
  if (left >= 4) {
    decrypt_group<2>(k, out, in);
    left -= 4, in += 64, out += 64;
  }
  if (left >= 2) {
    decrypt_group<1>(k, out, in);
    left -= 2, in += 32, out += 32;
  }
  if (left == 1) {
    __m128i x = transpose1(_mm_xor_si128(load1(in), _mm256_castsi256_si128(k[10])));
    for (unsigned r = 9; r >= 1; --r) x = _mm_aesdec_si128(x, _mm256_castsi256_si128(k[r]));
    store1(out, transpose1(_mm_aesdeclast_si128(x, _mm256_castsi256_si128(k[0]))));
  }
}

}  // namespace talvex
#endif
