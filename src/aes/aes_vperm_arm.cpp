// The vector-permute AES on NEON: vtbl on ARMv7 (two lookups of eight bytes per vector), tbl on
// AArch64. Compiled with NEON enabled (this file only; AArch64 has it in its baseline); runs only
// where cpu_features() reports kCpuVector and not kCpuAes.
#include "aes/aes_internal.h"
#include "aes/aes_vperm_tables.h"

#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_NEON))
#include <arm_neon.h>

namespace talvex {
namespace {

typedef uint8x16_t V;

inline V vload(const uint8_t* p) { return vld1q_u8(p); }
inline void vstore(uint8_t* p, V v) { vst1q_u8(p, v); }
inline V vxor(V a, V b) { return veorq_u8(a, b); }
inline V vdup8(uint8_t b) { return vdupq_n_u8(b); }
inline V vdup32(uint32_t w) { return vreinterpretq_u8_u32(vdupq_n_u32(w)); }
inline V lo_nibble(V x, V m) { return vandq_u8(x, m); }
inline V hi_nibble(V x, V) { return vshrq_n_u8(x, 4); }
// Within each little-endian column word: byte r takes byte r + 2 (the two halves swapped);
// rot1 (r + 1) below.
inline V rot2(V v) { return vreinterpretq_u8_u16(vrev32q_u16(vreinterpretq_u16_u8(v))); }
inline V xtime(V v) {
  const V top = vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v), 7));
  return veorq_u8(vshlq_n_u8(v, 1), vandq_u8(top, vdupq_n_u8(0x1b)));
}
inline V shift_word(V v, unsigned n) {
  return n == 1 ? vextq_u8(vdupq_n_u8(0), v, 12) : vextq_u8(vdupq_n_u8(0), v, 8);
}

const uint8_t kShiftRows[16] = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};
const uint8_t kInvShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};
const uint8_t kRotWord[16] = {13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12};

#if defined(__aarch64__)
typedef uint8x16_t T;
const bool kPairs = true;
inline T vtab(const vperm::Table& t) { return vld1q_u8(t.v); }
inline T as_tab(V v) { return v; }
// Indices of 16 or more give 0.
inline V lookup(T tab, V idx) { return vqtbl1q_u8(tab, idx); }
const uint8_t kTranspose[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
inline V transpose(V v) { return vqtbl1q_u8(v, vld1q_u8(kTranspose)); }
const uint8_t kRot1[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};
inline V rot1(V v) { return vqtbl1q_u8(v, vld1q_u8(kRot1)); }
#else
// One block at a time: the sixteen registers hold the tables and one block's temporaries.
typedef uint8x16_t T;
const bool kPairs = false;
inline T vtab(const vperm::Table& t) { return vld1q_u8(t.v); }
inline T as_tab(V v) { return v; }
// Two lookups of eight indices in the 16-byte table; indices of 16 or more give 0. Written as
// the two instructions on the halves of quad registers: through the intrinsics compilers move
// the halves between registers around every lookup.
inline V lookup(T tab, V idx) {
  V out;
  __asm__("vtbl.8 %e0, {%e1, %f1}, %e2\n\tvtbl.8 %f0, {%e1, %f1}, %f2"
          : "=&w"(out)
          : "w"(tab), "w"(idx));
  return out;
}
// A rotation of each column word right by 8 bits: two shifts, no index register.
inline V rot1(V v) {
  const uint32x4_t w = vreinterpretq_u32_u8(v);
  return vreinterpretq_u8_u32(vsliq_n_u32(vshrq_n_u32(w, 8), w, 24));
}
// t by two unzips of the register's two halves (see aes_hw_arm.cpp).
inline V transpose(V v) {
  __asm__("vuzp.8 %e0, %f0\n\tvuzp.8 %e0, %f0" : "+w"(v));
  return v;
}
#endif

inline V shift_rows(V v) { return lookup(as_tab(v), vld1q_u8(kShiftRows)); }
inline V inv_shift_rows(V v) { return lookup(as_tab(v), vld1q_u8(kInvShiftRows)); }
inline V rot_word(V k) { return lookup(as_tab(k), vld1q_u8(kRotWord)); }

}  // namespace
}  // namespace talvex

#include "aes/aes_vperm_impl.h"

#endif
