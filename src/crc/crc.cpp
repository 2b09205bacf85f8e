// Four-lane CRC-32: four reflected CRC-32 accumulators with polynomial 0xEDB88320 run side by
// side, byte i of the input feeding lane i mod 4.
#include "crc/crc.h"

#include "common/cpu.h"
#include "crc/crc_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void GE01(uint32_t* table) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t x = i;
    for (unsigned k = 0; k < 8; ++k) x = (x & 1u) != 0 ? (x >> 1) ^ 0xEDB88320u : x >> 1;
    table[i] = x;
  }
}

namespace {

// One table step of a reflected CRC-32 accumulator.
inline uint32_t step(const uint32_t* table, uint32_t v, uint8_t byte) {
  return table[(v ^ byte) & 0xFFu] ^ (v >> 8);
}

}  // namespace

// The four lanes are four independent dependency chains, kept in four locals. Each chain holds
// its lane with the lane's next byte already XORed in (t = lane ^ byte): a step is then
// lane = table[t & 0xFF] ^ (t >> 8), the same as table[(lane ^ byte) & 0xFF] ^ (lane >> 8) because
// the byte touches only the low eight bits, and the XOR of the following byte is done beside the
// table read instead of after it. GCC's SLP vectoriser packs the four chains into vector
// registers and makes the loop slower, so it is off in the functions that hold the loop.
#if defined(__GNUC__) && !defined(__clang__)
#define TALVEX_CRC_NO_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define TALVEX_CRC_NO_SLP
#endif

namespace {

// The table loop over the four lane registers at state, inlined into the out-of-line reference.
inline __attribute__((always_inline)) void lanes_table(const uint8_t* in, uint32_t count,
                                                       uint32_t* state, const uint32_t* table) {
  uint32_t l0 = state[0], l1 = state[1], l2 = state[2], l3 = state[3];
  // Whole groups of four bytes feed lanes 0 to 3 in turn; the tail feeds lanes 0 up to 2.
  const uint32_t whole = count & ~3u;
  uint32_t i = 0;
  if (whole != 0) {
    uint32_t t0 = l0 ^ in[0], t1 = l1 ^ in[1], t2 = l2 ^ in[2], t3 = l3 ^ in[3];
    for (const uint8_t *p = in + 4, *end = in + whole; p != end; p += 4) {
      t0 = table[t0 & 0xFFu] ^ ((t0 >> 8) ^ p[0]);
      t1 = table[t1 & 0xFFu] ^ ((t1 >> 8) ^ p[1]);
      t2 = table[t2 & 0xFFu] ^ ((t2 >> 8) ^ p[2]);
      t3 = table[t3 & 0xFFu] ^ ((t3 >> 8) ^ p[3]);
    }
    i = whole;
    l0 = table[t0 & 0xFFu] ^ (t0 >> 8);
    l1 = table[t1 & 0xFFu] ^ (t1 >> 8);
    l2 = table[t2 & 0xFFu] ^ (t2 >> 8);
    l3 = table[t3 & 0xFFu] ^ (t3 >> 8);
  }
  if (i < count) l0 = step(table, l0, in[i++]);
  if (i < count) l1 = step(table, l1, in[i++]);
  if (i < count) l2 = step(table, l2, in[i]);
  state[0] = l0;
  state[1] = l1;
  state[2] = l2;
  state[3] = l3;
}

// The table entry of a byte is linear in the byte: the entry of x is the XOR of the entries of
// its set bits, kBitEntry[i] = entry (1 << i). The loops without a table select those eight
// entries by masks made from the bits.
constexpr uint32_t bit_entry(unsigned i) {
  uint32_t x = 1u << i;
  for (unsigned k = 0; k < 8; ++k) x = (x >> 1) ^ (0xEDB88320u & (0u - (x & 1u)));
  return x;
}

// 0 when bit i of x is clear, all ones when it is set. The empty asm hides from the compiler
// that the mask has only two values, so that it cannot turn the selection into a branch.
inline uint32_t bit_mask(uint32_t x, unsigned i) {
  uint32_t m = 0u - ((x >> i) & 1u);
  __asm__("" : "+r"(m));
  return m;
}

// One lane register after one byte, by masks.
inline uint32_t step_bitwise(uint32_t v, uint8_t byte) {
  const uint32_t x = v ^ byte;
  uint32_t r = v >> 8;
  r ^= bit_mask(x, 0) & bit_entry(0);
  r ^= bit_mask(x, 1) & bit_entry(1);
  r ^= bit_mask(x, 2) & bit_entry(2);
  r ^= bit_mask(x, 3) & bit_entry(3);
  r ^= bit_mask(x, 4) & bit_entry(4);
  r ^= bit_mask(x, 5) & bit_entry(5);
  r ^= bit_mask(x, 6) & bit_entry(6);
  r ^= bit_mask(x, 7) & bit_entry(7);
  return r;
}

}  // namespace

TALVEX_CRC_NO_SLP void talvex::crc_lanes_table(const uint8_t* in, uint32_t count, uint32_t* state,
                                               const uint32_t* table) {
  lanes_table(in, count, state, table);
}

void talvex::crc_lanes_bitwise(const uint8_t* in, uint32_t count, uint32_t* state) {
  uint32_t l0 = state[0], l1 = state[1], l2 = state[2], l3 = state[3];
  const uint32_t whole = count & ~3u;
  for (uint32_t i = 0; i < whole; i += 4) {
    l0 = step_bitwise(l0, in[i]);
    l1 = step_bitwise(l1, in[i + 1]);
    l2 = step_bitwise(l2, in[i + 2]);
    l3 = step_bitwise(l3, in[i + 3]);
  }
  const uint32_t left = count - whole;
  if (left > 0) l0 = step_bitwise(l0, in[whole]);
  if (left > 1) l1 = step_bitwise(l1, in[whole + 1]);
  if (left > 2) l2 = step_bitwise(l2, in[whole + 2]);
  state[0] = l0;
  state[1] = l1;
  state[2] = l2;
  state[3] = l3;
}

#if TALVEX_CRC_SSE2
// The four lane registers in the four words of one register; each group of four input bytes,
// widened to words, meets them in one XOR. A bit's mask is that bit moved to the top of its word
// and spread over the word by the arithmetic shift.
void talvex::crc_lanes_sse2(const uint8_t* in, uint32_t count, uint32_t* state) {
  const uint32_t whole = count & ~15u;
  if (whole != 0) {
    const __m128i zero = _mm_setzero_si128();
    __m128i e[8];
    for (unsigned i = 0; i < 8; ++i) e[i] = _mm_set1_epi32(static_cast<int>(bit_entry(i)));
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    for (uint32_t i = 0; i < whole; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
      const __m128i groups[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                 _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
      for (const __m128i& g : groups) {
        const __m128i x = _mm_xor_si128(s, g);
        __m128i r = _mm_srli_epi32(x, 8);
        __m128i top = _mm_slli_epi32(x, 24);  // bit 7 at the top of each word
        for (int b = 7; b >= 0; --b) {
          r = _mm_xor_si128(r, _mm_and_si128(_mm_srai_epi32(top, 31), e[b]));
          top = _mm_add_epi32(top, top);
        }
        s = r;
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s);
  }
  // The last 0 to 15 bytes start again at lane 0.
  crc_lanes_bitwise(in + whole, count - whole, state);
}
#endif

TALVEX_CRC_NO_SLP void GE02(const uint8_t* in, uint32_t count, uint32_t* lanes,
                            const uint32_t* table) {
  // Every path computes what the table loop computes, without reading the table.
  (void)table;
#if TALVEX_CRC_WIDE
  if (talvex::cpu_uses(talvex::kCpuWide)) {
    talvex::crc_ge02_wide(in, count, lanes);
    return;
  }
#endif
#if TALVEX_CRC_HW
  if (talvex::cpu_uses(talvex::kCpuCrc)) {
    talvex::crc_ge02_hw(in, count, lanes);
    return;
  }
#endif
  lanes[0] = lanes[1] = lanes[2] = lanes[3] = 0xFFFFFFFFu;
#if TALVEX_CRC_NEON
  if (talvex::cpu_uses(talvex::kCpuVector)) {
    talvex::crc_lanes_neon(in, count, lanes);
  } else
#endif
  {
#if TALVEX_CRC_SSE2
    talvex::crc_lanes_sse2(in, count, lanes);
#else
    talvex::crc_lanes_bitwise(in, count, lanes);
#endif
  }
  for (unsigned k = 0; k < 4; ++k) lanes[k] = ~lanes[k];
}

// GE02 in pieces: the lane registers (all ones to start, inverted at the end) run over count
// more bytes, whose first feeds lane 0, on the path GE02 takes.
TALVEX_CRC_NO_SLP void talvex::crc_lanes_update(const uint8_t* in, uint32_t count,
                                                uint32_t* state) {
#if TALVEX_CRC_WIDE
  if (talvex::cpu_uses(talvex::kCpuWide)) {
    talvex::crc_lanes_wide(in, count, state);
    return;
  }
#endif
#if TALVEX_CRC_HW
  if (talvex::cpu_uses(talvex::kCpuCrc)) {
    talvex::crc_lanes_hw(in, count, state);
    return;
  }
#endif
#if TALVEX_CRC_NEON
  if (talvex::cpu_uses(talvex::kCpuVector)) {
    talvex::crc_lanes_neon(in, count, state);
    return;
  }
#endif
#if TALVEX_CRC_SSE2
  talvex::crc_lanes_sse2(in, count, state);
#else
  talvex::crc_lanes_bitwise(in, count, state);
#endif
}
