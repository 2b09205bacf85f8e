// The four-lane CRC-32 on 256-bit VPCLMULQDQ, compiled with AVX2 and VPCLMULQDQ (this file only);
// runs only where cpu_features() reports kCpuWide. Each lane keeps one 256-bit fold chain: its
// low half folds the lane's 16-byte pieces 0, 2, 4, ... and its high half the pieces 1, 3, 5,
// ..., each by x^256 (two multiplications an instruction where the 128-bit loop does one). A
// 128-byte block gives every lane 32 bytes: two 64-byte groups regrouped by lane as in the
// 128-bit loop, the first in the low halves and the second in the high ones. After the last
// whole block the high half of each chain takes in its low half folded by x^128, and the last
// 0 to 127 bytes go through the 128-bit loop (crc_hw_x86_impl.h, compiled here for AVX), whose
// results are the same bit for bit.
#include "crc/crc_internal.h"

#if defined(__x86_64__)
#include "crc/crc_hw_x86_impl.h"

namespace talvex {
namespace {

// The 64-byte groups at p and p + 64 regrouped by lane: register k holds lane k's 16 bytes of
// the first group in its low half and those of the second in its high half.
inline void gather_block(const uint8_t* p, __m256i* lane) {
  const __m256i by_lane = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m256i g[4];
  for (unsigned i = 0; i < 4; ++i) {
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(load(p + 16 * i)), load(p + 64 + 16 * i), 1);
    g[i] = _mm256_shuffle_epi8(v, by_lane);
  }
  // The unpacks work on each half alone: the 4x4 transposition of gather, twice.
  const __m256i ab_lo = _mm256_unpacklo_epi32(g[0], g[1]),
                cd_lo = _mm256_unpacklo_epi32(g[2], g[3]);
  const __m256i ab_hi = _mm256_unpackhi_epi32(g[0], g[1]),
                cd_hi = _mm256_unpackhi_epi32(g[2], g[3]);
  lane[0] = _mm256_unpacklo_epi64(ab_lo, cd_lo);
  lane[1] = _mm256_unpackhi_epi64(ab_lo, cd_lo);
  lane[2] = _mm256_unpacklo_epi64(ab_hi, cd_hi);
  lane[3] = _mm256_unpackhi_epi64(ab_hi, cd_hi);
}

// Each half of x times x^256, folded into 128 bits: x^(256+32) and x^(256-32) mod P, reflected.
inline __m256i fold256(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                          _mm256_clmulepi64_epi128(x, k, 0x11));
}

// Below this the 128-bit loop alone: a block and its merge cost about what two groups do.
constexpr uint32_t kWideFrom = 256;

// More than 16 bytes; a call of its own for the stack protector's sake, as in the 128-bit file.
__attribute__((noinline)) void long_input(const uint8_t* in, uint32_t count, uint32_t* state) {
  if (count < kWideFrom) {
    long_lanes(in, count, state);
    return;
  }
  const __m256i k256 = _mm256_set_epi64x(0x015a546366, 0x00f1da05aa, 0x015a546366, 0x00f1da05aa);
  const uint32_t blocks = count / 128u;
  __m256i acc[4], next[4];
  gather_block(in, acc);
  for (unsigned k = 0; k < 4; ++k) {
    acc[k] = _mm256_xor_si256(
        acc[k], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(state[k]))));
  }
  for (uint32_t b = 1; b < blocks; ++b) {
    gather_block(in + 128u * b, next);
    for (unsigned k = 0; k < 4; ++k) acc[k] = _mm256_xor_si256(fold256(acc[k], k256), next[k]);
  }
  // The low half is 16 bytes of the lane ahead of the high half.
  const __m128i k3k4 = fold128_constants();
  __m128i half[4];
  for (unsigned k = 0; k < 4; ++k) {
    half[k] = _mm_xor_si128(fold(_mm256_castsi256_si128(acc[k]), k3k4),
                            _mm256_extracti128_si256(acc[k], 1));
  }
  fold_rest(half, in + 128u * blocks, count - 128u * blocks, state, k3k4);
}

}  // namespace

void crc_lanes_wide(const uint8_t* in, uint32_t count, uint32_t* state) {
  lanes_entry(in, count, state, long_input);
}

void crc_ge02_wide(const uint8_t* in, uint32_t count, uint32_t* lanes) {
  ge02_entry(in, count, lanes, long_input);
}

}  // namespace talvex
#endif
