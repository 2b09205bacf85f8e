// RSA-1024 public-key block operations with the exponent 65537, and PKCS #1 v1.5 blocks.
// Each reads its whole input before it writes out, so out may overlap the input; on -1 nothing
// has been written to out.
#ifndef TALVEX_RSA_RSA_H
#define TALVEX_RSA_RSA_H

#include <stdint.h>

#include "common/export.h"

extern "C" {

// out (128 bytes) = in^65537 mod modulus; in is inLen <= 128 big-endian bytes. Returns 128, or
// -1 when in is not below the modulus (a zero modulus included) or inLen > 128.
TALVEX_EXPORT int32_t GF05(uint8_t* out, const uint8_t* in, uint32_t inLen, const uint8_t* modulus);
// Encrypts msg (msgLen <= 117) in a type 2 block with random non-zero padding into out (128
// bytes). Returns 128, or -1 (too long, random source failed, RSA step refused).
TALVEX_EXPORT int32_t GF01(uint8_t* out, const uint8_t* msg, uint32_t msgLen,
                           const uint8_t* modulus);
// Recovers the message of a type 1 block (inLen <= 128) into out (room for 117 bytes). Returns
// its length, 1 to 117, or -1 for any malformed block.
TALVEX_EXPORT int32_t GF06(uint8_t* out, const uint8_t* in, uint32_t inLen, const uint8_t* modulus);

}  // extern "C"

#endif
