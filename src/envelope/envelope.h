// The process-wide cipher context, the library's heap blocks and byte routines, and the three
// envelope formats (AES, text, RSA). Every envelope operation works in place on one 4-byte
// aligned buffer and returns 0 (or a positive size) on success, -1 on refusal.
#ifndef TALVEX_ENVELOPE_ENVELOPE_H
#define TALVEX_ENVELOPE_ENVELOPE_H

#include <stdint.h>

#include "aes/aes.h"
#include "common/export.h"

// The one cipher context: both tables are null until the first envelope operation builds them.
typedef struct CipherContext {
  uint32_t* crcTable;      // 256-entry CRC-32 table (1024 bytes)
  AesContext* aesContext;  // 3052-byte AES work area
} CipherContext;

TALVEX_EXTERN_C {

// ---- Context, heap blocks, byte routines ----

// A new context with both tables null, or null when memory runs out.
TALVEX_EXPORT CipherContext* GA04(void);
// Wipes and releases the AES work area, then the CRC table, then the record. ctx must not be null.
TALVEX_EXPORT void GA05(CipherContext* ctx);
// A zero-filled heap block of n bytes rounded up to a multiple of 4, or null.
TALVEX_EXPORT void* GA67(uint32_t n);
// Frees the block held in *slot (if any) and sets *slot to null. slot must not be null.
TALVEX_EXPORT void GA68(void** slot);
// A 4-byte aligned buffer of len usable bytes (contents unset), or null for len 0, a len too
// large to carry its offset byte, or no memory. Release with _aligned4_free only.
TALVEX_EXPORT void* _aligned4_malloc(uint32_t len);
// Releases a buffer from _aligned4_malloc; null does nothing.
TALVEX_EXPORT void _aligned4_free(void* p);
// Sets len bytes from p on to the low 8 bits of value, first byte first.
TALVEX_EXPORT void GG24(void* p, uint32_t value, uint32_t len);
// Copies len bytes from src to dst, first byte first; the areas must not overlap.
TALVEX_EXPORT void GG25(void* dst, const void* src, uint32_t len);

// ---- AES envelope: lengthWord (0), keyBlock (4), payload (20) ----

// Envelope size 16*ceil(n/16) + 20, or -1 for a null ctx or n outside 1..16,777,215.
TALVEX_EXPORT int32_t GA09(const CipherContext* ctx, uint32_t n);
// Builds whatever table of ctx is still missing; 0 when both exist afterwards, -1 otherwise.
TALVEX_EXPORT int32_t GA60(CipherContext* ctx);
// XORs the four CRC lanes of the lengthWord payload bytes at offset 20 into the words at 4..16.
TALVEX_EXPORT void GA61(CipherContext* ctx, uint8_t* buf);
// Seals the plain envelope of size bytes as version 1; 0, or -1 before anything is written.
TALVEX_EXPORT int32_t GA10(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Seals the plain envelope of size bytes as version 2; 0, or -1 before anything is written.
TALVEX_EXPORT int32_t GA11(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Opens a version 1 envelope of size bytes in place; 0, or -1.
TALVEX_EXPORT int32_t GA12(CipherContext* ctx, uint8_t* buf, uint32_t size);

// ---- Text envelope: the AES envelope as B64 text ----

// Text envelope size 4*ceil(S/3) + 2 for the AES envelope size S of n, or -1.
TALVEX_EXPORT int32_t GA13(const CipherContext* ctx, uint32_t n);
// Seals version 1 and encodes the envelope as text in place (buffer of size bytes); 0 or -1.
TALVEX_EXPORT int32_t GA14(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Seals version 2 and encodes the envelope as text in place; 0 or -1.
TALVEX_EXPORT int32_t GA15(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Decodes the zero-terminated text in place and opens the version 1 envelope; 0 or -1.
TALVEX_EXPORT int32_t GA16(CipherContext* ctx, uint8_t* buf);

// ---- RSA envelope: lengthWord (0), lengthCopy (12), keyBlock (16), payload (32) ----

// Envelope size max(16*ceil(n/16) + 32, 128), or -1 for a null ctx or n outside 1..16,777,215.
TALVEX_EXPORT int32_t GA17(const CipherContext* ctx, uint32_t n);
// XORs the CRC lanes of the payload at offset 32 into the words at 28, 24, 20, 16 (lanes 0..3).
TALVEX_EXPORT void GA64(CipherContext* ctx, uint8_t* buf);
// Seals the plain RSA envelope of size bytes for modulus (128 bytes); 0 or -1.
TALVEX_EXPORT int32_t GA62(CipherContext* ctx, uint8_t* buf, uint32_t size, const uint8_t* modulus);
// Opens an RSA envelope of size bytes made with the private key of modulus; 0 or -1.
TALVEX_EXPORT int32_t GA70(CipherContext* ctx, uint8_t* buf, uint32_t size, const uint8_t* modulus);
// GA62 with the sealing modulus (*GA80).
TALVEX_EXPORT int32_t GA18(CipherContext* ctx, uint8_t* buf, uint32_t size);
// GA70 with the opening modulus (*ga82).
TALVEX_EXPORT int32_t GA20(CipherContext* ctx, uint8_t* buf, uint32_t size);

// Address of the 128-byte sealing modulus (the peer holds its private key).
TALVEX_EXPORT extern const uint8_t* const GA80;
// Address of the 128-byte opening modulus (the peer signs with its private key).
TALVEX_EXPORT extern const uint8_t* const ga82;

}  // extern "C"

#endif
