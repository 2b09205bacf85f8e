// The four-lane CRC-32 by carry-less multiplication (PCLMULQDQ), compiled with -msse4.1 -mpclmul
// (this file only); runs only where cpu_features() reports kCpuCrc. Each 64-byte group is
// regrouped by lane, 16 bytes of every lane in one register, and each lane is then the standard
// reflected CRC-32 of its own byte stream: four independent 128-bit fold chains, reduced to
// 32 bits at the end (the folding and Barrett constants of x^32 + ... + 1, 0x104C11DB7,
// bit-reflected).
#include "crc/crc_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace talvex {
namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 64 bytes at p as four registers, register k holding bytes k, k + 4, ..., k + 60 in order.
inline void gather(const uint8_t* p, __m128i* lane) {
  const __m128i by_lane = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // After the shuffle, word k of each register holds lane k's four bytes of those 16.
  const __m128i a = _mm_shuffle_epi8(load(p), by_lane);
  const __m128i b = _mm_shuffle_epi8(load(p + 16), by_lane);
  const __m128i c = _mm_shuffle_epi8(load(p + 32), by_lane);
  const __m128i d = _mm_shuffle_epi8(load(p + 48), by_lane);
  // Transposing the 4x4 words gives lane k its words from a, b, c, d in order.
  const __m128i ab_lo = _mm_unpacklo_epi32(a, b), cd_lo = _mm_unpacklo_epi32(c, d);
  const __m128i ab_hi = _mm_unpackhi_epi32(a, b), cd_hi = _mm_unpackhi_epi32(c, d);
  lane[0] = _mm_unpacklo_epi64(ab_lo, cd_lo);
  lane[1] = _mm_unpackhi_epi64(ab_lo, cd_lo);
  lane[2] = _mm_unpacklo_epi64(ab_hi, cd_hi);
  lane[3] = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

// x * x^128 folded onto the next 16 bytes: x^(128+64) mod P and x^128 mod P, reflected.
inline __m128i fold(__m128i x, __m128i next, __m128i k3k4) {
  const __m128i lo = _mm_clmulepi64_si128(x, k3k4, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k3k4, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// The 32-bit CRC register of the 128-bit remainder x: to 64 bits, to 32 bits, then Barrett.
inline uint32_t reduce(__m128i x, __m128i k3k4) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // mu, P
  __m128i t = _mm_clmulepi64_si128(x, k3k4, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  t = _mm_srli_si128(x, 4);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), t);
  t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10), low32);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(t, poly, 0x00));
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

}  // namespace

uint32_t crc_lanes_hw(const uint8_t* in, uint32_t count, uint32_t* state) {
  const uint32_t groups = count / 64u;
  if (groups == 0) return 0;
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  __m128i acc[4], next[4];
  gather(in, acc);
  for (unsigned k = 0; k < 4; ++k) {
    acc[k] = _mm_xor_si128(acc[k], _mm_cvtsi32_si128(static_cast<int>(state[k])));
  }
  for (uint32_t g = 1; g < groups; ++g) {
    gather(in + 64u * g, next);
    for (unsigned k = 0; k < 4; ++k) acc[k] = fold(acc[k], next[k], k3k4);
  }
  for (unsigned k = 0; k < 4; ++k) state[k] = reduce(acc[k], k3k4);
  return groups * 64u;
}

}  // namespace talvex
#endif
