// Row-wise AES-128 on the ARMv8 AES instructions, in AArch32 and AArch64. Compiled for
// armv8-a with the crypto extension (this file only); runs only where cpu_features() reports
// kCpuAes. Several blocks are in flight (four in AArch32, whose sixteen NEON registers also
// hold the eleven round keys; eight in AArch64). The round instructions take time independent
// of key and data, and so does the key expansion on AESE and AESIMC.
#include "aes/aes_internal.h"

#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
#include <arm_neon.h>

namespace talvex {
namespace {

#if defined(__aarch64__)
const uint32_t kLanes = 8;
#else
const uint32_t kLanes = 4;
#endif

#if defined(__aarch64__)
// Byte indices of the transposition t: byte 4i + j of t(v) is byte 4j + i of v.
const uint8_t kTranspose[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

struct Shuffle {
  uint8x16_t idx;
};

inline Shuffle transpose_indices() { return Shuffle{vld1q_u8(kTranspose)}; }

// t: byte 4i + j of the result is byte 4j + i of v, one table lookup.
inline uint8x16_t transpose(const Shuffle& s, uint8x16_t v) { return vqtbl1q_u8(v, s.idx); }
#else
struct Shuffle {};

inline Shuffle transpose_indices() { return Shuffle{}; }

// t by two unzips of the register's two halves, in place: the first gives the even and the odd
// bytes, the second columns 0 and 1 in the low half, 2 and 3 in the high half. No index
// registers, which the sixteen NEON registers of AArch32 need for the round keys. Written as
// two instructions on one register: the intrinsics make compilers copy the halves around.
inline uint8x16_t transpose(const Shuffle&, uint8x16_t v) {
  __asm__("vuzp.8 %e0, %f0\n\tvuzp.8 %e0, %f0" : "+w"(v));
  return v;
}
#endif

// The bytes 13, 14, 15, 12 of a round key (RotWord of its last word) in every column.
const uint8_t kRotWord[16] = {13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12};

#if defined(__aarch64__)
inline uint8x16_t rot_word(uint8x16_t k, uint8x16_t idx) { return vqtbl1q_u8(k, idx); }
#else
inline uint8x16_t rot_word(uint8x16_t k, uint8x16_t idx) {
  uint8x8x2_t t;
  t.val[0] = vget_low_u8(k);
  t.val[1] = vget_high_u8(k);
  const uint8x8_t w = vtbl2_u8(t, vget_low_u8(idx));
  return vcombine_u8(w, w);
}
#endif

// Round key r + 1 from round key r. With four equal columns ShiftRows moves nothing, so AESE with
// a zero round key is SubWord on every column; then the round constant and the prefix XORs.
inline uint8x16_t next_round_key(uint8x16_t k, uint8x16_t idx, uint32_t rcon) {
  const uint8x16_t zero = vdupq_n_u8(0);
  const uint32x4_t t =
      veorq_u32(vreinterpretq_u32_u8(vaeseq_u8(rot_word(k, idx), zero)), vdupq_n_u32(rcon));
  uint32x4_t w = vreinterpretq_u32_u8(k);
  w = veorq_u32(w, vextq_u32(vdupq_n_u32(0), w, 3));
  w = veorq_u32(w, vextq_u32(vdupq_n_u32(0), w, 2));
  return vreinterpretq_u8_u32(veorq_u32(w, t));
}

}  // namespace

void aes_key_expand_hw(AesContext* ctx, const uint8_t* key) {
  // Slots 1 to 9: t(k) and AESIMC of t(k), InvMixColumns of each column of t(k).
  static const uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  const Shuffle s = transpose_indices();
  const uint8x16_t idx = vld1q_u8(kRotWord);
  uint8x16_t k = vld1q_u8(key);
  vst1q_u8(ctx->encRoundKeys[0], k);
  vst1q_u8(ctx->decRoundKeys[0], k);
#pragma GCC unroll 9
  for (unsigned r = 1; r < 10; ++r) {
    k = next_round_key(k, idx, kRcon[r - 1]);
    const uint8x16_t t = transpose(s, k);
    vst1q_u8(ctx->encRoundKeys[r], t);
    vst1q_u8(ctx->decRoundKeys[r], vaesimcq_u8(t));
  }
  k = next_round_key(k, idx, kRcon[9]);
  vst1q_u8(ctx->encRoundKeys[10], k);
  vst1q_u8(ctx->decRoundKeys[10], k);
}

void aes_encrypt_hw(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  // AESE adds its key before SubBytes and ShiftRows: keys 0 to 9 go in front of the rounds,
  // slot 10 is added after the block is transposed back. Slot 0 is transposed here.
  const Shuffle s = transpose_indices();
  uint8x16_t k[11];
  k[0] = transpose(s, vld1q_u8(ctx->encRoundKeys[0]));
  for (unsigned r = 1; r < 11; ++r) k[r] = vld1q_u8(ctx->encRoundKeys[r]);
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    uint8x16_t x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) x[i] = transpose(s, vld1q_u8(in + 16 * i));
#pragma GCC unroll 9
    for (unsigned r = 0; r < 9; ++r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = vaesmcq_u8(vaeseq_u8(x[i], k[r]));
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      vst1q_u8(out + 16 * i, veorq_u8(transpose(s, vaeseq_u8(x[i], k[9])), k[10]));
    }
  }
  for (; left > 0; --left, in += 16, out += 16) {
    uint8x16_t x = transpose(s, vld1q_u8(in));
    for (unsigned r = 0; r < 9; ++r) x = vaesmcq_u8(vaeseq_u8(x, k[r]));
    vst1q_u8(out, veorq_u8(transpose(s, vaeseq_u8(x, k[9])), k[10]));
  }
}

void aes_decrypt_hw(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  // The equivalent inverse cipher: AESD adds slot 10 (transposed here), then slots 9 to 1;
  // slot 0 is added after the block is transposed back.
  const Shuffle s = transpose_indices();
  uint8x16_t k[11];
  for (unsigned r = 0; r < 10; ++r) k[r] = vld1q_u8(ctx->decRoundKeys[r]);
  k[10] = transpose(s, vld1q_u8(ctx->decRoundKeys[10]));
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    uint8x16_t x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) x[i] = transpose(s, vld1q_u8(in + 16 * i));
#pragma GCC unroll 9
    for (unsigned r = 10; r >= 2; --r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = vaesimcq_u8(vaesdq_u8(x[i], k[r]));
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      vst1q_u8(out + 16 * i, veorq_u8(transpose(s, vaesdq_u8(x[i], k[1])), k[0]));
    }
  }
  for (; left > 0; --left, in += 16, out += 16) {
    uint8x16_t x = transpose(s, vld1q_u8(in));
    for (unsigned r = 10; r >= 2; --r) x = vaesimcq_u8(vaesdq_u8(x, k[r]));
    vst1q_u8(out, veorq_u8(transpose(s, vaesdq_u8(x, k[1])), k[0]));
  }
}

}  // namespace talvex
#endif
