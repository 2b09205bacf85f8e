// The process-wide cipher context, the library's heap blocks, and the three envelope formats
// (AES, text, RSA). Every envelope operation works in place on one buffer that must be 4-byte
// aligned (tested by every one of them except GA70) and returns 0 (or a positive size) on
// success, -1 on refusal. Each comment lists the refusals in the order they are tested; where
// a refusal can come after the buffer was changed, the comment says so.
#ifndef TALVEX_ENVELOPE_ENVELOPE_H
#define TALVEX_ENVELOPE_ENVELOPE_H

#include <stdint.h>

#include "aes/aes.h"
#include "common/byte_routines.h"
#include "common/export.h"

// The one cipher context: both tables are null until the first envelope operation builds them.
typedef struct CipherContext {
  uint32_t* crcTable;      // 256-entry CRC-32 table (1024 bytes)
  AesContext* aesContext;  // 3052-byte AES work area
} CipherContext;

extern "C" {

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
// GG24 (fill) and GG25 (copy) are declared in common/byte_routines.h.

// ---- AES envelope: lengthWord (0), keyBlock (4), payload (20) ----

// Envelope size 16*ceil(n/16) + 20, or -1 for a null ctx or n outside 1..16,777,215.
TALVEX_EXPORT int32_t GA09(const CipherContext* ctx, uint32_t n);
// Builds whatever table of ctx is still missing; 0 when both exist afterwards, -1 when memory
// runs out. ctx must not be null.
TALVEX_EXPORT int32_t GA60(CipherContext* ctx);
// XORs the four CRC lanes of the lengthWord payload bytes at offset 20 into the words at 4..16.
// Checks nothing: the tables must exist and buf must hold the envelope lengthWord gives.
TALVEX_EXPORT void GA61(CipherContext* ctx, uint8_t* buf);
// Seals the plain envelope of size bytes as version 1; 0, or -1 before anything is written for:
// a null ctx, tables that cannot be built, an unaligned buf, a size below 36, a lengthWord
// outside 1..16,777,215, or a size other than GA09 of lengthWord.
TALVEX_EXPORT int32_t GA10(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Seals the plain envelope of size bytes as version 2; 0, or -1 with GA10's refusals.
TALVEX_EXPORT int32_t GA11(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Opens a version 1 envelope of size bytes in place; 0, or -1 before anything is written for:
// a null ctx, tables that cannot be built, an unaligned buf, a size below 36, a masked length
// whose envelope size is not size, or a version flag other than 0 (version 2 opens only at the
// peer). The payload carries no integrity check: whatever passes these opens.
TALVEX_EXPORT int32_t GA12(CipherContext* ctx, uint8_t* buf, uint32_t size);

// ---- Text envelope: the AES envelope as B64 text ----

// Text envelope size 4*ceil(S/3) + 2 for the AES envelope size S of n, or -1 for a null ctx or
// n outside 1..16,777,215.
TALVEX_EXPORT int32_t GA13(const CipherContext* ctx, uint32_t n);
// Seals version 1 and encodes the envelope as text in place (buffer of size bytes: the plain
// envelope, then room for the text); 0, or -1 before anything is written for: a null ctx, an
// unaligned buf, a size below 50, a lengthWord outside 1..16,777,215, a size other than GA13 of
// lengthWord, or tables that cannot be built.
TALVEX_EXPORT int32_t GA14(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Seals version 2 and encodes the envelope as text in place; 0, or -1 with GA14's refusals.
TALVEX_EXPORT int32_t GA15(CipherContext* ctx, uint8_t* buf, uint32_t size);
// Decodes the zero-terminated text in place and opens the version 1 envelope; 0, or -1 for: a
// null ctx, an unaligned buf, text that does not decode (GC03) to at least 36 bytes, or an
// envelope GA12 refuses. Once the text has decoded, buf holds the decoded bytes even when the
// envelope is then refused.
TALVEX_EXPORT int32_t GA16(CipherContext* ctx, uint8_t* buf);

// ---- RSA envelope: lengthWord (0), lengthCopy (12), keyBlock (16), payload (32) ----

// Envelope size max(16*ceil(n/16) + 32, 128), or -1 for a null ctx or n outside 1..16,777,215.
TALVEX_EXPORT int32_t GA17(const CipherContext* ctx, uint32_t n);
// XORs the CRC lanes of the payload at offset 32 into the words at 28, 24, 20, 16 (lanes 0..3).
TALVEX_EXPORT void GA64(CipherContext* ctx, uint8_t* buf);
// Seals the plain RSA envelope of size bytes for modulus (128 bytes); 0, or -1 before anything
// is written for: a null ctx, tables that cannot be built, an unaligned buf, a size below 128,
// a lengthWord outside 1..16,777,215, or a size other than GA17 of lengthWord. A refusal of the
// RSA step (a failed random source, a modulus GF01 refuses) comes last, with the payload
// already encrypted: the buffer must then be discarded.
TALVEX_EXPORT int32_t GA62(CipherContext* ctx, uint8_t* buf, uint32_t size, const uint8_t* modulus);
// Opens an RSA envelope of size bytes made with the private key of modulus; 0, or -1 for: a
// null ctx, tables that cannot be built, a size below 128, a first block that is not a type 1
// block of exactly 116 bytes under modulus (nothing written so far), or a length in it whose
// envelope size is not size (the first 128 bytes already rewritten). Does not test buf's
// alignment.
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
