// Row-wise AES-128: run-time tables, key schedule, single rounds and ECB block operations.
// These are primitives: none checks its arguments or can fail.
#ifndef TALVEX_AES_AES_H
#define TALVEX_AES_AES_H

#include <stdint.h>

#include "common/export.h"

// The cipher's work area: lookup tables (built once by GB01), S-boxes, round keys (scratch,
// rewritten by every GB02/GB03 call) and round constants. 3052 bytes, fields without gaps.
typedef struct AesContext {
  uint32_t encTable[256];        // column (02,01,01,03)*sbox[x], little-endian words
  uint32_t decTable[256];        // column (0e,09,0d,0b)*invSbox[x]
  uint8_t sbox[256];             // FIPS-197 S-box
  uint8_t invSbox[256];          // FIPS-197 inverse S-box
  uint8_t encRoundKeys[15][16];  // slots 0-10 used; 1-9 transposed
  uint8_t decRoundKeys[15][16];  // slots 0-10 used; 1-9 InvMixColumns of transposed
  uint8_t rcon[12];              // entries 1-10: 01 02 04 ... 1b 36
} AesContext;

extern "C" {

// Fills every table of ctx: GB04, then GB05, then GB06.
TALVEX_EXPORT void GB01(AesContext* ctx);
// Fills sbox and invSbox from powers of the generator 03.
TALVEX_EXPORT void GB04(AesContext* ctx);
// Fills rcon entries 1 to 10.
TALVEX_EXPORT void GB05(AesContext* ctx);
// Fills encTable and decTable from sbox and invSbox (GB04 must have run).
TALVEX_EXPORT void GB06(AesContext* ctx);
// Copies count bytes from src to dst, last byte first.
TALVEX_EXPORT void GB07(void* dst, const void* src, uint32_t count);
// Expands the 16-byte key into encRoundKeys and decRoundKeys, slots 0 to 10.
TALVEX_EXPORT void GB08(AesContext* ctx, const uint8_t* key);
// Writes to out (16 bytes) the decryption form of the untransposed round key at roundKey.
TALVEX_EXPORT void GB09(const AesContext* ctx, uint8_t* out, const uint8_t* roundKey);
// XORs the 16-byte round key into the 16-byte block, as four words.
TALVEX_EXPORT void GB10(uint8_t* block, const uint8_t* roundKey);
// Writes the transposition of the 16 bytes at in to out; out and in must not overlap.
TALVEX_EXPORT void GB11(uint8_t* out, const uint8_t* in);
// Last encryption round without key (SubBytes, ShiftRows), state stored row by row.
TALVEX_EXPORT void GB12(const AesContext* ctx, uint8_t* out, const uint8_t* in);
// One encryption round without key (SubBytes, ShiftRows, MixColumns), state stored by column.
TALVEX_EXPORT void GB13(const AesContext* ctx, uint8_t* out, const uint8_t* in);
// Last decryption round without key (InvShiftRows, InvSubBytes), state stored row by row.
TALVEX_EXPORT void GB14(const AesContext* ctx, uint8_t* out, const uint8_t* in);
// One equivalent-inverse decryption round without key, state stored column by column.
TALVEX_EXPORT void GB15(const AesContext* ctx, uint8_t* out, const uint8_t* in);
// Encrypts ceil(n/16) blocks at data in place under the 16-byte key; nothing for n = 0.
// data must reach the next multiple of 16 bytes.
TALVEX_EXPORT void GB02(AesContext* ctx, uint8_t* data, uint32_t n, const uint8_t* key);
// Decrypts ceil(n/16) blocks at data in place under the 16-byte key; nothing for n = 0.
// data must reach the next multiple of 16 bytes.
TALVEX_EXPORT void GB03(AesContext* ctx, uint8_t* data, uint32_t n, const uint8_t* key);

}  // extern "C"

#endif
