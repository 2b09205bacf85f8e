// The four-lane CRC-32 on NEON without the CRC32 instructions, in constant time. Compiled with
// NEON (-mfpu=neon in 32-bit ARM; AArch64 has it in its baseline), this file only; runs only
// where cpu_features() reports kCpuVector.
//
// A table step of a lane is v' = (v >> 8) ^ entry(x) with x the low byte of v ^ byte, and the
// entry is linear in x: entry(x) = entry(x & 0x0F) ^ entry(x & 0xF0). The 16 entries of each
// nibble, split into their four bytes, are 64-byte tables that stay in registers, so each lookup
// is a register permute (VTBL / TBL) whose time does not depend on the index.
//
// The four lane registers are held byte-sliced in one 16-byte vector: bytes 4r to 4r + 3 are
// byte r of lanes 0 to 3 ("row" r). A group of four input bytes then meets row 0 in one XOR, the
// lookups of both nibbles give all four rows of the four entries, and v >> 8 moves every row
// down by one (a 4-byte vector shift).
#include "crc/crc_internal.h"

#if TALVEX_CRC_NEON
#include <arm_neon.h>

#include "common/bytes.h"

namespace talvex {
namespace {

constexpr uint32_t entry(uint32_t x) {
  for (unsigned k = 0; k < 8; ++k) x = (x >> 1) ^ (0xEDB88320u & (0u - (x & 1u)));
  return x;
}

// lo[16r + n]: byte r of entry(n); hi[16r + n]: byte r of entry(n << 4).
struct NibbleTables {
  uint8_t lo[64];
  uint8_t hi[64];
};

constexpr NibbleTables make_tables() {
  NibbleTables t{};
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t n = 0; n < 16; ++n) {
      t.lo[16 * r + n] = static_cast<uint8_t>(entry(n) >> (8 * r));
      t.hi[16 * r + n] = static_cast<uint8_t>(entry(n << 4) >> (8 * r));
    }
  }
  return t;
}

alignas(16) constexpr NibbleTables kTables = make_tables();

// Lane words to rows and back (the 4x4 byte transposition is its own inverse).
alignas(16) constexpr uint8_t kTranspose[16] = {0, 4, 8,  12, 1, 5, 9,  13,
                                                2, 6, 10, 14, 3, 7, 11, 15};

// kLaneMask[u]: all ones in the bytes of lanes 0 to u - 1 of every row.
alignas(16) constexpr uint8_t kLaneMask[4][16] = {
    {0},
    {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0},
    {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0},
    {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0}};

#if defined(__aarch64__)

// TBL takes 64-byte tables and 16 indices: one lookup per nibble gives all 16 entry bytes.
struct Tables {
  uint8x16x4_t lo, hi;
  uint8x16_t offset;  // 16r in the bytes of row r: index into row r's part of a table
};

inline Tables load_tables() {
  Tables t;
  t.lo = vld1q_u8_x4(kTables.lo);
  t.hi = vld1q_u8_x4(kTables.hi);
  const uint8_t offset[16] = {0, 0, 0, 0, 16, 16, 16, 16, 32, 32, 32, 32, 48, 48, 48, 48};
  t.offset = vld1q_u8(offset);
  return t;
}

inline uint8x16_t transpose(uint8x16_t v) { return vqtbl1q_u8(v, vld1q_u8(kTranspose)); }

// One byte into every lane: rows s, group g (the four bytes, repeated in each row's place).
inline uint8x16_t step(uint8x16_t s, uint8x16_t g, const Tables& t) {
  const uint8x16_t x =
      veorq_u8(vreinterpretq_u8_u32(vdupq_laneq_u32(vreinterpretq_u32_u8(s), 0)), g);
  const uint8x16_t lo = vorrq_u8(vandq_u8(x, vdupq_n_u8(0x0F)), t.offset);
  const uint8x16_t hi = vorrq_u8(vshrq_n_u8(x, 4), t.offset);
  const uint8x16_t e = veorq_u8(vqtbl4q_u8(t.lo, lo), vqtbl4q_u8(t.hi, hi));
  return veorq_u8(vextq_u8(s, vdupq_n_u8(0), 4), e);
}

template <int J>
inline uint8x16_t group_of(uint8x16_t v) {
  return vreinterpretq_u8_u32(vdupq_laneq_u32(vreinterpretq_u32_u8(v), J));
}

#else  // 32-bit ARM

// VTBL takes at most 32-byte tables and 8 indices: rows 0 and 1 of a nibble's entries from the
// first half of its table, rows 2 and 3 from the second, with the same indices.
struct Tables {
  uint8x8x4_t lo01, lo23, hi01, hi23;
  uint8x8_t offset;  // 0 for the first row of a half, 16 for the second
};

inline uint8x8x4_t load_half(const uint8_t* p) {
  uint8x8x4_t h;
  h.val[0] = vld1_u8(p);
  h.val[1] = vld1_u8(p + 8);
  h.val[2] = vld1_u8(p + 16);
  h.val[3] = vld1_u8(p + 24);
  return h;
}

inline Tables load_tables() {
  Tables t;
  t.lo01 = load_half(kTables.lo);
  t.lo23 = load_half(kTables.lo + 32);
  t.hi01 = load_half(kTables.hi);
  t.hi23 = load_half(kTables.hi + 32);
  t.offset = vcreate_u8(0x1010101000000000ull);
  return t;
}

inline uint8x16_t transpose(uint8x16_t v) {
  uint8x8x2_t halves;
  halves.val[0] = vget_low_u8(v);
  halves.val[1] = vget_high_u8(v);
  return vcombine_u8(vtbl2_u8(halves, vld1_u8(kTranspose)),
                     vtbl2_u8(halves, vld1_u8(kTranspose + 8)));
}

// One byte into every lane: rows s, group g (the four bytes, twice).
inline uint8x16_t step(uint8x16_t s, uint8x8_t g, const Tables& t) {
  const uint8x8_t x =
      veor_u8(vreinterpret_u8_u32(vdup_lane_u32(vreinterpret_u32_u8(vget_low_u8(s)), 0)), g);
  const uint8x8_t lo = vorr_u8(vand_u8(x, vdup_n_u8(0x0F)), t.offset);
  const uint8x8_t hi = vorr_u8(vshr_n_u8(x, 4), t.offset);
  const uint8x8_t e01 = veor_u8(vtbl4_u8(t.lo01, lo), vtbl4_u8(t.hi01, hi));
  const uint8x8_t e23 = veor_u8(vtbl4_u8(t.lo23, lo), vtbl4_u8(t.hi23, hi));
  return veorq_u8(vextq_u8(s, vdupq_n_u8(0), 4), vcombine_u8(e01, e23));
}

template <int J>
inline uint8x8_t group_of(uint8x16_t v) {
  const uint32x2_t half = vreinterpret_u32_u8(J < 2 ? vget_low_u8(v) : vget_high_u8(v));
  return vreinterpret_u8_u32(vdup_lane_u32(half, J % 2));
}

#endif

}  // namespace

void crc_lanes_neon(const uint8_t* in, uint32_t count, uint32_t* state) {
  const Tables t = load_tables();
  uint8x16_t s = transpose(vreinterpretq_u8_u32(vld1q_u32(state)));
  const uint8_t* p = in;
  uint32_t left = count;
  for (; left >= 16; left -= 16, p += 16) {
    const uint8x16_t v = vld1q_u8(p);
    s = step(s, group_of<0>(v), t);
    s = step(s, group_of<1>(v), t);
    s = step(s, group_of<2>(v), t);
    s = step(s, group_of<3>(v), t);
  }
  // The last groups, then the last 0 to 3 bytes: the step runs on every lane and only the lanes
  // that have a byte keep its result.
  uint32_t w = 0;
  uint32_t partial = 0;
  for (; left > 0; left -= partial, p += partial) {
    partial = left < 4 ? left : 4;
    if (partial == 4) {
      w = load32le(p);
    } else {
      w = 0;
      for (uint32_t i = 0; i < partial; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
#if defined(__aarch64__)
    const uint8x16_t g = vreinterpretq_u8_u32(vdupq_n_u32(w));
#else
    const uint8x8_t g = vreinterpret_u8_u32(vdup_n_u32(w));
#endif
    const uint8x16_t next = step(s, g, t);
    s = partial == 4 ? next : vbslq_u8(vld1q_u8(kLaneMask[partial]), next, s);
  }
  vst1q_u32(state, vreinterpretq_u32_u8(transpose(s)));
}

}  // namespace talvex
#endif
