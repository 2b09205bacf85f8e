// Row-wise AES-128 on the ARMv8 AES instructions, in AArch32 and AArch64. Compiled for
// armv8-a with the crypto extension (this file only); runs only where cpu_features() reports
// kCpuAes. Several blocks are in flight (four in AArch32, whose sixteen NEON registers also
// hold the eleven round keys; eight in AArch64). The round instructions take time independent
// of key and data.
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

}  // namespace

void aes_encrypt_hw(const AesContext* ctx, uint8_t* data, uint32_t blocks) {
  // AESE adds its key before SubBytes and ShiftRows: keys 0 to 9 go in front of the rounds,
  // slot 10 is added after the block is transposed back. Slot 0 is transposed here.
  const Shuffle s = transpose_indices();
  uint8x16_t k[11];
  k[0] = transpose(s, vld1q_u8(ctx->encRoundKeys[0]));
  for (unsigned r = 1; r < 11; ++r) k[r] = vld1q_u8(ctx->encRoundKeys[r]);
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, data += 16 * kLanes) {
    uint8x16_t x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) x[i] = transpose(s, vld1q_u8(data + 16 * i));
#pragma GCC unroll 9
    for (unsigned r = 0; r < 9; ++r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = vaesmcq_u8(vaeseq_u8(x[i], k[r]));
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      vst1q_u8(data + 16 * i, veorq_u8(transpose(s, vaeseq_u8(x[i], k[9])), k[10]));
    }
  }
  for (; left > 0; --left, data += 16) {
    uint8x16_t x = transpose(s, vld1q_u8(data));
    for (unsigned r = 0; r < 9; ++r) x = vaesmcq_u8(vaeseq_u8(x, k[r]));
    vst1q_u8(data, veorq_u8(transpose(s, vaeseq_u8(x, k[9])), k[10]));
  }
}

void aes_decrypt_hw(const AesContext* ctx, uint8_t* data, uint32_t blocks) {
  // The equivalent inverse cipher: AESD adds slot 10 (transposed here), then slots 9 to 1;
  // slot 0 is added after the block is transposed back.
  const Shuffle s = transpose_indices();
  uint8x16_t k[11];
  for (unsigned r = 0; r < 10; ++r) k[r] = vld1q_u8(ctx->decRoundKeys[r]);
  k[10] = transpose(s, vld1q_u8(ctx->decRoundKeys[10]));
  uint32_t left = blocks;
  for (; left >= kLanes; left -= kLanes, data += 16 * kLanes) {
    uint8x16_t x[kLanes];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) x[i] = transpose(s, vld1q_u8(data + 16 * i));
#pragma GCC unroll 9
    for (unsigned r = 10; r >= 2; --r) {
#pragma GCC unroll 8
      for (uint32_t i = 0; i < kLanes; ++i) x[i] = vaesimcq_u8(vaesdq_u8(x[i], k[r]));
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kLanes; ++i) {
      vst1q_u8(data + 16 * i, veorq_u8(transpose(s, vaesdq_u8(x[i], k[1])), k[0]));
    }
  }
  for (; left > 0; --left, data += 16) {
    uint8x16_t x = transpose(s, vld1q_u8(data));
    for (unsigned r = 10; r >= 2; --r) x = vaesimcq_u8(vaesdq_u8(x, k[r]));
    vst1q_u8(data, veorq_u8(transpose(s, vaesdq_u8(x, k[1])), k[0]));
  }
}

}  // namespace talvex
#endif
