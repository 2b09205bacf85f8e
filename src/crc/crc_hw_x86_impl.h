// The four-lane CRC-32 by carry-less multiplication, the pieces shared by the PCLMULQDQ loop
// (crc_hw_x86.cpp, compiled with -mpclmul -msse4.1) and the VPCLMULQDQ one (crc_hw_x86_wide.cpp,
// with AVX2): each file compiles its own copy, in an unnamed namespace, for its own instruction
// set, so that the linker never takes one file's copy for the other's callers.
//
// Each 64-byte group is regrouped by lane, 16 bytes of every lane in one register, and each
// lane is then the standard reflected CRC-32 of its own byte stream: four independent 128-bit
// fold chains, reduced to 32 bits at the end (the folding and Barrett constants of
// x^32 + ... + 1, 0x104C11DB7, bit-reflected). The last 0 to 63 bytes (all of them below 64) go
// through the same multiplications: regrouped the same way, they give each lane its last 0 to
// 16 bytes, which shift into its fold chain; nothing is looked up in a table.
//
// A 128-bit register stands for a polynomial with bit j of byte i the coefficient of
// x^(127 - 8i - j): the lane's earliest byte holds the highest powers.
#ifndef TALVEX_CRC_CRC_HW_X86_IMPL_H
#define TALVEX_CRC_CRC_HW_X86_IMPL_H

#include <immintrin.h>
#include <stdint.h>

#include "common/bytes.h"

namespace talvex {
namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 64 bytes in g[0..3] (16 each, in order) as four registers, register k holding bytes
// k, k + 4, ..., k + 60 in order.
inline void gather(const __m128i* g, __m128i* lane) {
  const __m128i by_lane = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // After the shuffle, word k of each register holds lane k's four bytes of those 16.
  const __m128i a = _mm_shuffle_epi8(g[0], by_lane);
  const __m128i b = _mm_shuffle_epi8(g[1], by_lane);
  const __m128i c = _mm_shuffle_epi8(g[2], by_lane);
  const __m128i d = _mm_shuffle_epi8(g[3], by_lane);
  // Transposing the 4x4 words gives lane k its words from a, b, c, d in order.
  const __m128i ab_lo = _mm_unpacklo_epi32(a, b), cd_lo = _mm_unpacklo_epi32(c, d);
  const __m128i ab_hi = _mm_unpackhi_epi32(a, b), cd_hi = _mm_unpackhi_epi32(c, d);
  lane[0] = _mm_unpacklo_epi64(ab_lo, cd_lo);
  lane[1] = _mm_unpackhi_epi64(ab_lo, cd_lo);
  lane[2] = _mm_unpacklo_epi64(ab_hi, cd_hi);
  lane[3] = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

inline void gather_at(const uint8_t* p, __m128i* lane) {
  const __m128i g[4] = {load(p), load(p + 16), load(p + 32), load(p + 48)};
  gather(g, lane);
}

// The n < 16 bytes at p in the low bytes of a register, the others zero; reads only those n.
// Two words, not an array, so that no stack protector guards the short inputs.
inline __m128i load_partial(const uint8_t* p, uint32_t n) {
  uint64_t lo = 0, hi = 0;
  uint32_t at = 0;  // bytes placed so far: 0, 4, 8 or 12
  if ((n & 8u) != 0) {
    lo = static_cast<uint64_t>(load32le(p)) | static_cast<uint64_t>(load32le(p + 4)) << 32;
    at = 8;
  }
  if ((n & 4u) != 0) {
    const uint64_t w = load32le(p + at);
    if (at == 0) {
      lo = w;
    } else {
      hi = w;
    }
    at += 4;
  }
  uint64_t last = 0;  // the last 0 to 3 bytes
  for (uint32_t i = at; i < n; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - at));
  if (at < 8) {
    lo |= last << (8 * at);
  } else {
    hi |= last << (8 * (at - 8));
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// The last `count` < 64 bytes at p regrouped by lane (gather), zero after each lane's bytes.
inline void gather_tail(const uint8_t* p, uint32_t count, __m128i* lane) {
  // Register by register, not in a loop, which GCC would make a call of memcpy into an array.
  const __m128i zero = _mm_setzero_si128();
  const uint32_t whole = count / 16u, rest = count % 16u;
  const __m128i part = rest != 0 ? load_partial(p + 16u * whole, rest) : zero;
  // Bytes 16i to 16i + 15: a whole register, the partial last one, or nothing.
  auto piece = [&](uint32_t i) { return i < whole ? load(p + 16u * i) : i == whole ? part : zero; };
  const __m128i g[4] = {piece(0), piece(1), piece(2), piece(3)};
  gather(g, lane);
}

// Shuffle masks that move a register's bytes by n = 0..16 places, the bytes moved in zero:
// up (towards byte 15, as _mm_slli_si128 by n) from kShift + 16 - n, down (as _mm_srli_si128
// by n) from kShift + 16 + n. The offset is the public byte count, never data.
alignas(64) const uint8_t kShift[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

inline __m128i shift_up(__m128i x, uint32_t n) {
  return _mm_shuffle_epi8(x, load(kShift + 16 - n));
}
inline __m128i shift_down(__m128i x, uint32_t n) {
  return _mm_shuffle_epi8(x, load(kShift + 16 + n));
}

// x * x^128 folded into 128 bits: x^(128+64) mod P and x^128 mod P, reflected.
inline __m128i fold(__m128i x, __m128i k3k4) {
  const __m128i lo = _mm_clmulepi64_si128(x, k3k4, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k3k4, 0x11);
  return _mm_xor_si128(hi, lo);
}

// The fold chain x followed by the lane's next n = 0..16 bytes, which are the low n bytes of
// `next` (the others zero): x * x^(8n) + next, kept to 128 bits. The n bytes of x that pass
// byte 15 are folded back by x^128, the others move down to make room for the new bytes.
inline __m128i shift_in(__m128i x, __m128i next, uint32_t n, __m128i k3k4) {
  const __m128i over = fold(shift_up(x, 16 - n), k3k4);
  return _mm_xor_si128(_mm_xor_si128(over, shift_down(x, n)), shift_up(next, 16 - n));
}

// Barrett reduction of the 64-bit remainder x: the lane's CRC register in word 1 of the result.
inline __m128i barrett_word1(__m128i x) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // mu, P
  const __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10), low32);
  return _mm_xor_si128(x, _mm_clmulepi64_si128(t, poly, 0x00));
}

// Barrett reduction of the 64-bit remainder x to the lane's CRC register.
inline uint32_t barrett(__m128i x) {
  return static_cast<uint32_t>(_mm_extract_epi32(barrett_word1(x), 1));
}

// The 32-bit CRC register of the 128-bit remainder x: to 96 bits, to 64 bits, then Barrett.
// `bytes` (1 to 16) says how many of x's last bytes can be non-zero; with 8 or fewer the first
// step has nothing to do, with 4 or fewer neither has the second.
inline uint32_t reduce(__m128i x, __m128i k3k4, uint32_t bytes) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  if (bytes <= 4) return barrett(_mm_srli_si128(x, 12));
  if (bytes <= 8) {
    x = _mm_srli_si128(x, 8);
  } else {
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k3k4, 0x10));
  }
  const __m128i t = _mm_srli_si128(x, 4);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), t);
  return barrett(x);
}

// How many of the last `tail` < 64 bytes fall to lane k: bytes k, k + 4, ...
inline uint32_t lane_share(uint32_t tail, unsigned k) { return tail / 4 + (k < tail % 4 ? 1 : 0); }

// A lane of n = 0..16 bytes in all (the low n bytes of `bytes`), from register s: the register
// meets the first four bytes (s * x^(8n) + bytes * x^32 = (s * x^(8n - 32) + bytes) * x^32 for
// n >= 4); with fewer than four bytes its high bytes pass straight through, shifted down.
inline uint32_t short_lane(uint32_t s, __m128i bytes, uint32_t n, __m128i k3k4) {
  if (n == 0) return s;
  const uint32_t met = n < 4 ? s & (0xFFFFFFFFu >> (32 - 8 * n)) : s;
  const uint32_t passed = n < 4 ? s >> (8 * n) : 0;
  const __m128i x = _mm_xor_si128(bytes, _mm_cvtsi32_si128(static_cast<int>(met)));
  return passed ^ reduce(shift_up(x, 16 - n), k3k4, n);
}

// Inputs of at most 16 bytes, at most 4 to a lane: one byte shuffle puts each lane's bytes at
// the top of its word and one puts the bytes of its register that meet them beside them, so
// the four words are four 32-bit remainders for Barrett (and the register's bytes that meet no
// input byte pass, shifted down, as in short_lane). The masks depend on the count only.
struct ShortMasks {
  uint8_t data[17][16], met[17][16], passed[17][16];
};

constexpr ShortMasks make_short_masks() {
  ShortMasks m{};
  for (uint32_t c = 0; c <= 16; ++c) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t n = c / 4 + (k < c % 4 ? 1 : 0);
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t at = 4 * k + j;
        const bool top = j >= 4 - n;
        m.data[c][at] = static_cast<uint8_t>(top ? k + 4 * (j - (4 - n)) : 0x80);
        m.met[c][at] = static_cast<uint8_t>(top ? 4 * k + j - (4 - n) : 0x80);
        m.passed[c][at] = static_cast<uint8_t>(j + n < 4 ? 4 * k + j + n : 0x80);
      }
    }
  }
  return m;
}

alignas(64) constexpr ShortMasks kShortMasks = make_short_masks();

// The four lane registers after `count` <= 16 bytes from the registers s.
inline __m128i short_input(const uint8_t* in, uint32_t count, __m128i s) {
  const __m128i data = count == 16 ? load(in) : load_partial(in, count);
  const __m128i x = _mm_xor_si128(_mm_shuffle_epi8(data, load(kShortMasks.data[count])),
                                  _mm_shuffle_epi8(s, load(kShortMasks.met[count])));
  const __m128i passed = _mm_shuffle_epi8(s, load(kShortMasks.passed[count]));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi32(x, zero), hi = _mm_unpackhi_epi32(x, zero);
  // Each register in word 1 of its reduction; the four words brought together.
  const __m128i r0 = barrett_word1(lo), r1 = barrett_word1(_mm_srli_si128(lo, 8));
  const __m128i r2 = barrett_word1(hi), r3 = barrett_word1(_mm_srli_si128(hi, 8));
  const __m128i r = _mm_unpackhi_epi64(_mm_unpacklo_epi32(r0, r1), _mm_unpacklo_epi32(r2, r3));
  return _mm_xor_si128(r, passed);
}

// The fold chains acc, which hold every byte before `in`, over the `count` bytes at in (whole
// 64-byte groups, then the last 0 to 63), reduced to the four lane registers.
inline void fold_rest(__m128i* acc, const uint8_t* in, uint32_t count, uint32_t* state,
                      __m128i k3k4) {
  const uint32_t groups = count / 64u;
  const uint32_t tail = count % 64u;
  __m128i last[4], next[4];
  if (tail != 0) gather_tail(in + 64u * groups, tail, last);
  for (uint32_t g = 0; g < groups; ++g) {
    gather_at(in + 64u * g, next);
    for (unsigned k = 0; k < 4; ++k) acc[k] = _mm_xor_si128(fold(acc[k], k3k4), next[k]);
  }
  if (tail != 0) {
    for (unsigned k = 0; k < 4; ++k) acc[k] = shift_in(acc[k], last[k], lane_share(tail, k), k3k4);
  }
  for (unsigned k = 0; k < 4; ++k) state[k] = reduce(acc[k], k3k4, 16);
}

// The fold constants of 128 bits: x^(128+32) and x^(128-32) mod P, reflected.
inline __m128i fold128_constants() { return _mm_set_epi64x(0x00ccaa009e, 0x01751997d0); }

// More than 16 bytes on 128-bit registers.
inline void long_lanes(const uint8_t* in, uint32_t count, uint32_t* state) {
  const __m128i k3k4 = fold128_constants();
  if (count < 64) {
    __m128i last[4];
    gather_tail(in, count, last);
    for (unsigned k = 0; k < 4; ++k) {
      state[k] = short_lane(state[k], last[k], lane_share(count, k), k3k4);
    }
    return;
  }
  __m128i acc[4];
  gather_at(in, acc);
  for (unsigned k = 0; k < 4; ++k) {
    acc[k] = _mm_xor_si128(acc[k], _mm_cvtsi32_si128(static_cast<int>(state[k])));
  }
  fold_rest(acc, in + 64, count - 64, state, k3k4);
}

// The two entries of a file, over its loop for more than 16 bytes. crc_lanes: from the lane
// registers at state, back into state.
inline void lanes_entry(const uint8_t* in, uint32_t count, uint32_t* state,
                        void (*long_input)(const uint8_t*, uint32_t, uint32_t*)) {
  if (count <= 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), short_input(in, count, s));
  } else {
    long_input(in, count, state);
  }
}

// GE02: the starting registers are constants here, not words just stored and loaded again (a
// 16-byte load of four 4-byte stores waits until they have left the store queue); the lanes
// are written finished, inverted.
inline void ge02_entry(const uint8_t* in, uint32_t count, uint32_t* lanes,
                       void (*long_input)(const uint8_t*, uint32_t, uint32_t*)) {
  const __m128i ones = _mm_set1_epi32(-1);
  if (count <= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes),
                     _mm_xor_si128(short_input(in, count, ones), ones));
  } else {
    // Word stores that word loads meet; no local array, which would bring the stack protector's
    // canary into the short inputs too.
    for (unsigned k = 0; k < 4; ++k) lanes[k] = 0xFFFFFFFFu;
    long_input(in, count, lanes);
    for (unsigned k = 0; k < 4; ++k) lanes[k] = ~lanes[k];
  }
}

}  // namespace
}  // namespace talvex

#endif
