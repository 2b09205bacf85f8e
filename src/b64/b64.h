// B64 text codec: scrambled words, a deployment alphabet rotated by a variant, groups of three
// bytes as four symbols (three low-six-bit symbols, one of the top bit pairs), a marker symbol
// "A"/"B"/"C" for the byte count modulo 3, and a terminating zero byte. Works in place.
#ifndef TALVEX_B64_B64_H
#define TALVEX_B64_B64_H

#include <stdint.h>

#include "common/export.h"

// Working record built at the start of every encode or decode call.
typedef struct B64Tables {
  uint32_t mask;         // scrambling word
  uint8_t reverse[128];  // value of each 7-bit code, 64 for codes outside the alphabet
  uint8_t alphabet[64];  // the rotated alphabet
} B64Tables;

extern "C" {

// Size of the text of n bytes (with marker and zero byte); -1 for a null ctx, n = 0, or a size
// that does not fit a positive 32-bit result. ctx is only tested for null.
TALVEX_EXPORT int32_t GA06(const void* ctx, uint32_t n);
// Encodes n bytes at buf in place; -1 for a null ctx or an unaligned buf, else GC02's result.
TALVEX_EXPORT int32_t GA07(const void* ctx, uint8_t* buf, uint32_t n, uint32_t variant);
// Decodes the zero-terminated text in place; -1 for a null ctx or an unaligned text, else GC03's.
TALVEX_EXPORT int32_t GA08(const void* ctx, uint8_t* text, uint32_t variant);
// ((n + 2) / 3) * 4 + 2, or -1 when that does not fit a positive 32-bit result.
TALVEX_EXPORT int32_t GC01(uint32_t n);
// Encodes the n bytes at buf in place (buf holds at least GC01(n) bytes); returns the bytes
// written, GC01(n), or -1 for n = 0, a null buf, or an n whose text size GC01 refuses (does not
// fit a positive 32-bit result).
TALVEX_EXPORT int32_t GC02(uint8_t* buf, uint32_t n, uint32_t variant);
// Decodes the zero-terminated text in place; returns the decoded byte count or -1. Reads
// nothing past the terminating zero byte.
TALVEX_EXPORT int32_t GC03(uint8_t* text, uint32_t variant);
// Copies count bytes from src to dst, last byte first.
TALVEX_EXPORT void B6412(void* dst, const void* src, uint32_t count);
// Stores the low 8 bits of value into count bytes at dst, last byte first.
TALVEX_EXPORT void B6411(void* dst, uint32_t value, uint32_t count);
// Fills tables for variant; builds reverse only if withReverse is non-zero.
TALVEX_EXPORT void B6413(B64Tables* tables, uint32_t variant, int32_t withReverse);
// Encodes the 3 bytes at in into 4 symbols at out (out may equal in).
TALVEX_EXPORT void B6414(const B64Tables* tables, const uint8_t* in, uint8_t* out);
// Decodes the 4 symbols at in into 3 bytes at out (out may overlap in).
TALVEX_EXPORT void B6415(const B64Tables* tables, const uint8_t* in, uint8_t* out);
// Scrambles n bytes at data in place with tables->mask; a partial last word touches the bytes
// after the data up to the next multiple of 4, which must belong to the buffer.
TALVEX_EXPORT void B6419(const B64Tables* tables, uint8_t* data, uint32_t n);
// Undoes B6419.
TALVEX_EXPORT void B6420(const B64Tables* tables, uint8_t* data, uint32_t n);

// Address of the deployment's 64-symbol alphabet, zero-terminated.
TALVEX_EXPORT extern const char* const B6417;

}  // extern "C"

#endif
