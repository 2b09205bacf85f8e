// The four-lane CRC-32 on the ARMv8 CRC32 instructions, in AArch32 and AArch64. Compiled for
// armv8-a with the CRC extension and NEON (this file only); runs only where cpu_features()
// reports kCpuCrc. A de-interleaving load (VLD4/LD4) splits each group of 32 or 64 bytes into
// the four lanes, whose words then go through the CRC32 instructions, four chains side by side;
// the last 16 and 8 bytes are regrouped by lane in registers (words, then halfwords), and the
// last 0 to 7 go through the byte instruction.
#include "crc/crc_internal.h"

#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
#include <arm_acle.h>
#include <arm_neon.h>

namespace talvex {

namespace {

// The 16 bytes of v regrouped by lane: bytes 4k to 4k + 3 of the result are bytes k, k + 4,
// k + 8, k + 12 of v.
inline uint8x16_t by_lane16(uint8x16_t v) {
#if defined(__aarch64__)
  const uint8_t order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  return vqtbl1q_u8(v, vld1q_u8(order));
#else
  // Two unzips: even and odd bytes, then even and odd of those.
  const uint8x8x2_t a = vuzp_u8(vget_low_u8(v), vget_high_u8(v));
  const uint8x8x2_t b = vuzp_u8(a.val[0], a.val[1]);
  return vcombine_u8(b.val[0], b.val[1]);
#endif
}

}  // namespace

namespace {

// The loop of both entries, inlined into each: the four lane registers from s0..s3, finished
// into out[0..3] (inverted where `invert`).
inline __attribute__((always_inline)) void lanes(const uint8_t* in, uint32_t count, uint32_t s0,
                                                 uint32_t s1, uint32_t s2, uint32_t s3,
                                                 uint32_t* out, bool invert) {
  const uint8_t* p = in;
  uint32_t left = count;
#if defined(__aarch64__)
  // 64 bytes: 16 of each lane, two doublewords per lane.
  for (; left >= 64; left -= 64, p += 64) {
    const uint8x16x4_t v = vld4q_u8(p);
    const uint64x2_t a = vreinterpretq_u64_u8(v.val[0]), b = vreinterpretq_u64_u8(v.val[1]);
    const uint64x2_t c = vreinterpretq_u64_u8(v.val[2]), d = vreinterpretq_u64_u8(v.val[3]);
    s0 = __crc32d(__crc32d(s0, vgetq_lane_u64(a, 0)), vgetq_lane_u64(a, 1));
    s1 = __crc32d(__crc32d(s1, vgetq_lane_u64(b, 0)), vgetq_lane_u64(b, 1));
    s2 = __crc32d(__crc32d(s2, vgetq_lane_u64(c, 0)), vgetq_lane_u64(c, 1));
    s3 = __crc32d(__crc32d(s3, vgetq_lane_u64(d, 0)), vgetq_lane_u64(d, 1));
  }
#endif
  // 32 bytes: 8 of each lane, two words per lane.
  for (; left >= 32; left -= 32, p += 32) {
    const uint8x8x4_t v = vld4_u8(p);
    const uint32x2_t a = vreinterpret_u32_u8(v.val[0]), b = vreinterpret_u32_u8(v.val[1]);
    const uint32x2_t c = vreinterpret_u32_u8(v.val[2]), d = vreinterpret_u32_u8(v.val[3]);
    s0 = __crc32w(__crc32w(s0, vget_lane_u32(a, 0)), vget_lane_u32(a, 1));
    s1 = __crc32w(__crc32w(s1, vget_lane_u32(b, 0)), vget_lane_u32(b, 1));
    s2 = __crc32w(__crc32w(s2, vget_lane_u32(c, 0)), vget_lane_u32(c, 1));
    s3 = __crc32w(__crc32w(s3, vget_lane_u32(d, 0)), vget_lane_u32(d, 1));
  }
  // The last 0 to 31 bytes: 16 as one word of each lane, 8 as a halfword of each, then bytes.
  if (left >= 16) {
    const uint32x4_t w = vreinterpretq_u32_u8(by_lane16(vld1q_u8(p)));
    s0 = __crc32w(s0, vgetq_lane_u32(w, 0));
    s1 = __crc32w(s1, vgetq_lane_u32(w, 1));
    s2 = __crc32w(s2, vgetq_lane_u32(w, 2));
    s3 = __crc32w(s3, vgetq_lane_u32(w, 3));
    left -= 16;
    p += 16;
  }
  if (left >= 8) {
    const uint8x8_t order = vcreate_u8(0x0703060205010400ull);  // bytes 0 4 1 5 2 6 3 7
    const uint16x4_t h = vreinterpret_u16_u8(vtbl1_u8(vld1_u8(p), order));
    s0 = __crc32h(s0, vget_lane_u16(h, 0));
    s1 = __crc32h(s1, vget_lane_u16(h, 1));
    s2 = __crc32h(s2, vget_lane_u16(h, 2));
    s3 = __crc32h(s3, vget_lane_u16(h, 3));
    left -= 8;
    p += 8;
  }
  if (left >= 4) {
    s0 = __crc32b(s0, p[0]);
    s1 = __crc32b(s1, p[1]);
    s2 = __crc32b(s2, p[2]);
    s3 = __crc32b(s3, p[3]);
    left -= 4;
    p += 4;
  }
  if (left > 0) s0 = __crc32b(s0, p[0]);
  if (left > 1) s1 = __crc32b(s1, p[1]);
  if (left > 2) s2 = __crc32b(s2, p[2]);
  const uint32_t flip = invert ? 0xFFFFFFFFu : 0u;
  out[0] = s0 ^ flip;
  out[1] = s1 ^ flip;
  out[2] = s2 ^ flip;
  out[3] = s3 ^ flip;
}

}  // namespace

void crc_lanes_hw(const uint8_t* in, uint32_t count, uint32_t* state) {
  lanes(in, count, state[0], state[1], state[2], state[3], state, false);
}

void crc_ge02_hw(const uint8_t* in, uint32_t count, uint32_t* out) {
  const uint32_t ones = 0xFFFFFFFFu;
  lanes(in, count, ones, ones, ones, ones, out, true);
}

}  // namespace talvex
#endif
