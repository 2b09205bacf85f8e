// Internal pieces of the codec, not exported from the shared library (hidden visibility): the
// constant-time symbol lookups, the vector paths, and the coding entry points with the path as
// a parameter, so that tests can hold the paths against each other.
#ifndef TALVEX_B64_B64_INTERNAL_H
#define TALVEX_B64_B64_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

namespace talvex {

// Value of a code that is not a symbol of the alphabet, in a reverse table and from b64_value.
constexpr uint8_t kB64NoSymbol = 64;

// The functions up to the two coding entry points read no deployment constant: the peer links
// them with the primitives (b64_chunks.cpp and b64_simd.cpp).

// alphabet[v] for v < 64, reading all 64 bytes whatever v is.
uint32_t b64_symbol(const uint8_t* alphabet, uint32_t v);
// reverse[c] for c < 128 and 64 for c >= 128, reading all 128 bytes whatever c is.
uint32_t b64_value(const uint8_t* reverse, uint32_t c);

// Portable chunk loops with the interfaces of the vector paths below, for CPUs without the
// vector unit.
void b64_encode_chunks_plain(const uint8_t* alphabet, uint32_t mask, uint8_t* buf, size_t count);
size_t b64_decode_chunks_plain(const uint8_t* reverse, uint32_t mask, uint8_t* text);

// Vector path of the encoder: chunks count - 1 down to 0 of buf, chunk c being the 12 data bytes
// at 12c, each scrambled as three whole words (ROTR 3, XOR mask) and written as 16 symbols at
// 16c. Reads 16 bytes at 12c, of which the last 4 are not used: they must belong to the buffer.
void b64_encode_chunks_simd(const uint8_t* alphabet, uint32_t mask, uint8_t* buf, size_t count);

// Vector path of the decoder: while the 16 bytes at 16c are all non-zero (tested in order, so
// nothing past a zero byte is read), chunk c is decoded into 12 bytes at 12c and unscrambled as
// three whole words (XOR mask, ROTL 3); c from 0 on. Returns the number of chunks decoded.
// reverse is the table of B64Tables.
size_t b64_decode_chunks_simd(const uint8_t* reverse, uint32_t mask, uint8_t* text);

// GC02 and GC03 on the vector path (simd true: only where cpu_detect() reports the vector
// unit) or the portable one.
int32_t b64_encode(uint8_t* buf, uint32_t n, uint32_t variant, bool simd);
int32_t b64_decode(uint8_t* text, uint32_t variant, bool simd);

}  // namespace talvex

#endif
