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

#if !defined(__aarch64__)
// The same tables with each 32-byte half interleaved for VLD4: byte 4i + j holds byte 8j + i.
constexpr NibbleTables interleave(const NibbleTables& t) {
  NibbleTables u{};
  for (uint32_t half = 0; half < 64; half += 32) {
    for (uint32_t i = 0; i < 8; ++i) {
      for (uint32_t j = 0; j < 4; ++j) {
        u.lo[half + 4 * i + j] = t.lo[half + 8 * j + i];
        u.hi[half + 4 * i + j] = t.hi[half + 8 * j + i];
      }
    }
  }
  return u;
}

alignas(16) constexpr NibbleTables kTables32 = interleave(kTables);
#endif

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

// Lane words to rows and back (the 4x4 byte transposition is its own inverse).
alignas(16) constexpr uint8_t kTranspose[16] = {0, 4, 8,  12, 1, 5, 9,  13,
                                                2, 6, 10, 14, 3, 7, 11, 15};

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
// first half of its table, rows 2 and 3 from the second, with the same indices. The rows are
// kept as two 8-byte halves (rows 0-1, rows 2-3) and the four tables as separate values, which
// lets the compiler keep everything in registers without moving it around.
struct Rows {
  uint8x8_t r01, r23;
};

// The 32 bytes at p as four registers; stored interleaved (kTables32), so that VLD4 puts byte
// 8j + i of the half-table into byte i of register j.
inline uint8x8x4_t load_half(const uint8_t* p) { return vld4_u8(p); }

inline Rows transpose(uint8x8_t a, uint8x8_t b) {
  // Two unzips: even and odd bytes, then even and odd of those.
  const uint8x8x2_t u = vuzp_u8(a, b);
  const uint8x8x2_t v = vuzp_u8(u.val[0], u.val[1]);
  return Rows{v.val[0], v.val[1]};
}

// One byte into every lane: group g (the four bytes, twice); offset is 0 in the first four
// bytes and 16 in the others, the index into the second row of a half-table.
inline Rows step(Rows s, uint8x8_t g, uint8x8x4_t lo01, uint8x8x4_t lo23, uint8x8x4_t hi01,
                 uint8x8x4_t hi23, uint8x8_t offset) {
  const uint8x8_t x = veor_u8(vreinterpret_u8_u32(vdup_lane_u32(vreinterpret_u32_u8(s.r01), 0)), g);
  const uint8x8_t lo = vorr_u8(vand_u8(x, vdup_n_u8(0x0F)), offset);
  const uint8x8_t hi = vorr_u8(vshr_n_u8(x, 4), offset);
  const uint8x8_t r01 = veor_u8(vext_u8(s.r01, s.r23, 4), vtbl4_u8(lo01, lo));
  const uint8x8_t r23 = veor_u8(vext_u8(s.r23, vdup_n_u8(0), 4), vtbl4_u8(lo23, lo));
  return Rows{veor_u8(r01, vtbl4_u8(hi01, hi)), veor_u8(r23, vtbl4_u8(hi23, hi))};
}

template <int J>
inline uint8x8_t group_of(uint8x16_t v) {
  const uint32x2_t half = vreinterpret_u32_u8(J < 2 ? vget_low_u8(v) : vget_high_u8(v));
  return vreinterpret_u8_u32(vdup_lane_u32(half, J % 2));
}

#endif

}  // namespace

void crc_lanes_neon(const uint8_t* in, uint32_t count, uint32_t* state) {
#if defined(__aarch64__)
  const Tables t = load_tables();
  uint8x16_t s = transpose(vreinterpretq_u8_u32(vld1q_u32(state)));
#define TALVEX_CRC_STEP(s, g) step(s, g, t)
#else
  const uint8x8x4_t lo01 = load_half(kTables32.lo), lo23 = load_half(kTables32.lo + 32);
  const uint8x8x4_t hi01 = load_half(kTables32.hi), hi23 = load_half(kTables32.hi + 32);
  const uint8x8_t offset = vcreate_u8(0x1010101000000000ull);
  const uint8x16_t words = vreinterpretq_u8_u32(vld1q_u32(state));
  Rows s = transpose(vget_low_u8(words), vget_high_u8(words));
#define TALVEX_CRC_STEP(s, g) step(s, g, lo01, lo23, hi01, hi23, offset)
#endif
  const uint8_t* p = in;
  uint32_t left = count;
  for (; left >= 16; left -= 16, p += 16) {
    const uint8x16_t v = vld1q_u8(p);
    s = TALVEX_CRC_STEP(s, group_of<0>(v));
    s = TALVEX_CRC_STEP(s, group_of<1>(v));
    s = TALVEX_CRC_STEP(s, group_of<2>(v));
    s = TALVEX_CRC_STEP(s, group_of<3>(v));
  }
  // The last groups, then the last 0 to 3 bytes: the step runs on every lane and only the lanes
  // that have a byte keep its result.
  uint32_t partial = 0;
  for (; left > 0; left -= partial, p += partial) {
    partial = left < 4 ? left : 4;
    uint32_t w = 0;
    if (partial == 4) {
      w = load32le(p);
    } else {
      for (uint32_t i = 0; i < partial; ++i) w |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
#if defined(__aarch64__)
    const uint8x16_t next = TALVEX_CRC_STEP(s, vreinterpretq_u8_u32(vdupq_n_u32(w)));
    s = partial == 4 ? next : vbslq_u8(vld1q_u8(kLaneMask[partial]), next, s);
#else
    const Rows next = TALVEX_CRC_STEP(s, vreinterpret_u8_u32(vdup_n_u32(w)));
    if (partial == 4) {
      s = next;
    } else {
      const uint8x8_t mask = vld1_u8(kLaneMask[partial]);  // the same in every row
      s = Rows{vbsl_u8(mask, next.r01, s.r01), vbsl_u8(mask, next.r23, s.r23)};
    }
#endif
  }
#undef TALVEX_CRC_STEP
#if defined(__aarch64__)
  vst1q_u32(state, vreinterpretq_u32_u8(transpose(s)));
#else
  const Rows back = transpose(s.r01, s.r23);
  vst1q_u32(state, vreinterpretq_u32_u8(vcombine_u8(back.r01, back.r23)));
#endif
}

}  // namespace talvex
#endif
