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

// One direction of the cipher on registers: the key added before the transposition (slot 0
// encrypting, slot 10 decrypting), the nine middle rounds, the last round.
template <bool kDecrypt>
struct Rounds {
  static __m256i first(const __m256i* k, __m256i v) {
    return transpose2(_mm256_xor_si256(v, k[kDecrypt ? 10 : 0]));
  }
  static __m256i middle(const __m256i* k, unsigned i, __m256i v) {
    return kDecrypt ? _mm256_aesdec_epi128(v, k[9 - i]) : _mm256_aesenc_epi128(v, k[1 + i]);
  }
  static __m256i last(const __m256i* k, __m256i v) {
    return transpose2(kDecrypt ? _mm256_aesdeclast_epi128(v, k[0])
                               : _mm256_aesenclast_epi128(v, k[10]));
  }
  static __m128i block(const __m256i* k, __m128i v) {
    v = transpose1(_mm_xor_si128(v, _mm256_castsi256_si128(k[kDecrypt ? 10 : 0])));
    for (unsigned i = 0; i < 9; ++i) {
      v = kDecrypt ? _mm_aesdec_si128(v, _mm256_castsi256_si128(k[9 - i]))
                   : _mm_aesenc_si128(v, _mm256_castsi256_si128(k[1 + i]));
    }
    return transpose1(kDecrypt ? _mm_aesdeclast_si128(v, _mm256_castsi256_si128(k[0]))
                               : _mm_aesenclast_si128(v, _mm256_castsi256_si128(k[10])));
  }
};

// kRegs registers (2 kRegs blocks) from in to out: every block is loaded before the first is
// stored, so in may equal out.
template <bool kDecrypt, uint32_t kRegs>
inline void group(const __m256i* k, uint8_t* out, const uint8_t* in) {
  typedef Rounds<kDecrypt> R;
  __m256i x[kRegs];
#pragma GCC unroll 8
  for (uint32_t i = 0; i < kRegs; ++i) x[i] = R::first(k, load2(in + 32 * i));
#pragma GCC unroll 9
  for (unsigned r = 0; r < 9; ++r) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kRegs; ++i) x[i] = R::middle(k, r, x[i]);
  }
#pragma GCC unroll 8
  for (uint32_t i = 0; i < kRegs; ++i) store2(out + 32 * i, R::last(k, x[i]));
}

// Registers of the next 16 blocks loaded before the last stores of this group. Where the output
// lies a little past the input modulo 4096 (a caller's buffer 24 to 64 bytes on from an
// envelope), the next group's first loads would otherwise come after the stores of this group's
// last two registers, whose low twelve address bits they overlap: the CPU takes that for a
// dependency and waits for this group's results before starting the next.
const uint32_t kAhead = 2;

template <bool kDecrypt>
void run(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  typedef Rounds<kDecrypt> R;
  // Encrypting, slot 0 is added before the block is transposed and slot 10 is transposed here;
  // decrypting, slot 10 is added first and slot 0 transposed here. Slots 1 to 9 are transposed
  // already.
  const uint8_t(*rk)[16] = kDecrypt ? ctx->decRoundKeys : ctx->encRoundKeys;
  __m256i k[11];
  for (unsigned r = 0; r < 11; ++r) k[r] = both(rk[r]);
  k[kDecrypt ? 0 : 10] = transpose2(k[kDecrypt ? 0 : 10]);
  uint32_t left = blocks;
  if (left >= 16) {
    __m256i ahead[kAhead];
    for (uint32_t i = 0; i < kAhead; ++i) ahead[i] = load2(in + 32 * i);
    for (;;) {
      __m256i x[8];
#pragma GCC unroll 8
      for (uint32_t i = 0; i < 8; ++i)
        x[i] = R::first(k, i < kAhead ? ahead[i] : load2(in + 32 * i));
#pragma GCC unroll 9
      for (unsigned r = 0; r < 9; ++r) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < 8; ++i) x[i] = R::middle(k, r, x[i]);
      }
      // The first stores, which the next loads do not overlap, free the registers for those
      // loads; the last two stores follow them.
#pragma GCC unroll 8
      for (uint32_t i = 0; i < 8; ++i) x[i] = R::last(k, x[i]);
#pragma GCC unroll 8
      for (uint32_t i = 0; i < 8 - kAhead; ++i) store2(out + 32 * i, x[i]);
      left -= 16;
      const bool more = left >= 16;
      if (more) {
        for (uint32_t i = 0; i < kAhead; ++i) ahead[i] = load2(in + 256 + 32 * i);
      }
      for (uint32_t i = 8 - kAhead; i < 8; ++i) store2(out + 32 * i, x[i]);
      in += 256;
      out += 256;
      if (!more) break;
    }
  }
  if (left >= 8) {
    group<kDecrypt, 4>(k, out, in);
    left -= 8;
    in += 128;
    out += 128;
  }
  if (left >= 4) {
    group<kDecrypt, 2>(k, out, in);
    left -= 4;
    in += 64;
    out += 64;
  }
  if (left >= 2) {
    group<kDecrypt, 1>(k, out, in);
    left -= 2;
    in += 32;
    out += 32;
  }
  if (left == 1) store1(out, R::block(k, load1(in)));
}

}  // namespace

void aes_encrypt_wide(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  run<false>(ctx, out, in, blocks);
}

void aes_decrypt_wide(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  run<true>(ctx, out, in, blocks);
}

}  // namespace talvex
#endif
