// The ECB block loops behind GB02 and GB03, for the library, the peer and the tests. Each takes
// the round keys that GB08 has just written into the context and processes `blocks` 16-byte
// blocks from in to out, which are the same address (in place) or do not overlap; blocks is at
// least 1.
#ifndef TALVEX_AES_AES_INTERNAL_H
#define TALVEX_AES_AES_INTERNAL_H

#include <stdint.h>

#include "aes/aes.h"

namespace talvex {

// The table-driven rounds: the CPUs with neither AES instructions nor a vector unit, and the
// reference of the other paths. Their lookups are indexed by key and data: not constant-time.
void aes_encrypt_table(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);
void aes_decrypt_table(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);

// The CPU's AES instructions (AES-NI on x86, the ARMv8 AES instructions on AArch32 and
// AArch64), several blocks in flight. The row-wise cipher is t(E(t(x))) with t the transposition
// and E the standard rounds over the transposed round keys, which encRoundKeys and decRoundKeys
// slots 1 to 9 already hold; slots 0 and 10 are transposed here. Only where cpu_detect() reports
// kCpuAes; on other builds (TALVEX_AES_HW is 0) they do not exist.
void aes_encrypt_hw(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);
void aes_decrypt_hw(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);

// The AES-NI rounds on 256-bit registers (VAES), two blocks an instruction, the same round keys
// and results; the last odd block goes through the 128-bit form. Only where cpu_detect() reports
// kCpuWide; on other builds (TALVEX_AES_WIDE is 0) they do not exist.
void aes_encrypt_wide(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);
void aes_decrypt_wide(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);

// GB08's key expansion on the same instructions (AESKEYGENASSIST and AESIMC; on ARM, AESE
// with a zero round key for SubWord, and AESIMC). The same bytes as aes_key_expand_soft.
void aes_key_expand_hw(AesContext* ctx, const uint8_t* key);

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
    (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
#define TALVEX_AES_HW 1
#define TALVEX_AES_VPERM 1
#else
#define TALVEX_AES_HW 0
#define TALVEX_AES_VPERM 0
#endif
#if defined(__x86_64__)
#define TALVEX_AES_WIDE 1
#else
#define TALVEX_AES_WIDE 0
#endif

// The constant-time software cipher on the vector unit (where cpu_detect() reports kCpuVector:
// SSSE3 pshufb on x86, NEON vtbl / tbl on ARM): the S-box by 4-bit table permutes over a
// GF(16) tower representation of the field, never a memory access at a secret address. Same
// transposition, round keys and results as the instruction path. Not built where
// TALVEX_AES_VPERM is 0.
void aes_encrypt_vperm(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);
void aes_decrypt_vperm(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks);
void aes_key_expand_vperm(AesContext* ctx, const uint8_t* key);

// GB08's key expansion in portable constant-time code (no table, no branch on the key): the
// CPUs with neither AES instructions nor a vector unit, and the reference of the other two.
void aes_key_expand_soft(AesContext* ctx, const uint8_t* key);

// GB02 and GB03 from in to out: GB08 on key, then ceil(n/16) blocks on the path the CPU has;
// nothing for n = 0. in and out are the same address or do not overlap, and both reach the next
// multiple of 16 bytes. GB02 and GB03 are these with in = out; the peer decrypts an envelope
// straight into its caller's buffer.
void aes_ecb_encrypt(AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t n,
                     const uint8_t* key);
void aes_ecb_decrypt(AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t n,
                     const uint8_t* key);
// aes_ecb_decrypt without the key expansion: under the round keys GB08 wrote into ctx before,
// which nothing changes while this runs (a fixed key's, expanded once and then only read).
void aes_ecb_decrypt_keyed(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t n);

// GB02 / GB03 over round keys expanded beforehand, in GB08's layout (slots 0 to 10 of
// encRoundKeys / decRoundKeys), for keys fixed when the library is built: the slots are copied
// into that area of the context, where GB08 would have written them, and the blocks take the
// loop GB02 / GB03 takes. blocks is at least 1.
void aes_encrypt_expanded(AesContext* ctx, const uint8_t (*enc)[16], uint8_t* data,
                          uint32_t blocks);
void aes_decrypt_expanded(AesContext* ctx, const uint8_t (*dec)[16], uint8_t* data,
                          uint32_t blocks);

}  // namespace talvex

#endif
