// The deployment-free part of the B64 codec: the constant-time symbol and value lookups and the
// portable chunk loops. It reads no deployment constant (alphabet, reverse table and mask are
// parameters), so that the peer links it with the other primitives.
//
// No memory address and no branch depends on a value or a symbol: a lookup reads the whole
// table and keeps the wanted byte with masks, and the masks pass through an empty asm (see
// opaque_mask) so that the compiler cannot turn them back into jumps.
#include <stddef.h>
#include <stdint.h>

#include "b64/b64_internal.h"
#include "common/bytes.h"

namespace {

// The mask m, through an empty asm that hides from the compiler that it has only two values, so
// that it cannot turn the selection the mask makes into a compare and a jump (clang 19 does so
// in select_byte without it) or a conditional move.
inline uint32_t opaque_mask(uint32_t m) {
  __asm__("" : "+r"(m));
  return m;
}

// Byte i of the table of `words` 32-bit words: every word is read, the one holding byte i kept
// by a mask, and the byte shifted out of it (a shift by a data-dependent count, which costs the
// same for every count). The word index goes through the empty asm once, before the loop: the
// compiler then cannot tell that exactly one word matches (the test below also holds for indexes
// of 2^31 and above, which it can no longer rule out), so it has no one load to branch to, and
// the loop stays free of asm, so that it can still be vectorised (a barrier on each word's mask
// made the loop scalar: four times slower, and its timing told fixed texts from random ones).
inline uint32_t select_byte(const uint8_t* table, uint32_t words, uint32_t i) {
  uint32_t word = 0;
  const uint32_t hi = opaque_mask(i >> 2);
  for (uint32_t k = 0; k < words; ++k) {
    word |= talvex::load32le(table + 4u * k) & (0u - (((hi ^ k) - 1u) >> 31));
  }
  return (word >> (8u * (i & 3u))) & 0xFFu;
}

// Writes at out the four symbols of the group of three bytes g0 | g1 << 8 | g2 << 16. e3
// gathers the three top bit pairs with one multiplication: the pairs sit at bits 0, 8 and 16 of
// (g >> 6) & 0x030303, and the three shifted copies (by 20, 10 and 0) put them side by side at
// bits 20, 18 and 16 without overlapping anything else.
inline void encode_group(const uint8_t* alphabet, uint32_t g, uint8_t* out) {
  const uint32_t e3 = ((((g >> 6) & 0x030303u) * 0x100401u) >> 16) & 63u;
  talvex::store32le(out, talvex::b64_symbol(alphabet, g & 63u) |
                             (talvex::b64_symbol(alphabet, (g >> 8) & 63u) << 8) |
                             (talvex::b64_symbol(alphabet, (g >> 16) & 63u) << 16) |
                             (talvex::b64_symbol(alphabet, e3) << 24));
}

// The three bytes of a group of symbol values d0..d3 (each 0 to 64), first byte lowest: the
// formulas of B6415, with the top bit pairs of d3 spread by one multiplication to bits 6-7,
// 14-15 and 22-23. For d3 = 64 the product is 0x10040100, which the mask clears: no top bits,
// as the formulas give.
inline uint32_t decode_group(uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3) {
  return d0 | (d1 << 8) | (d2 << 16) | ((d3 * 0x401004u) & 0x00C0C0C0u);
}

// Decodes the group of four symbols at in into *out (three bytes, first lowest) when all four
// are non-zero; false otherwise. The symbols are tested first to last, stopping at the first
// zero, so nothing after a zero byte is read.
inline bool plain_group(const uint8_t* reverse, const uint8_t* in, uint32_t* out) {
  const uint32_t c0 = in[0];
  if (c0 == 0) return false;
  const uint32_t c1 = in[1];
  if (c1 == 0) return false;
  const uint32_t c2 = in[2];
  if (c2 == 0) return false;
  const uint32_t c3 = in[3];
  if (c3 == 0) return false;
  *out = decode_group(talvex::b64_value(reverse, c0), talvex::b64_value(reverse, c1),
                      talvex::b64_value(reverse, c2), talvex::b64_value(reverse, c3));
  return true;
}

}  // namespace

uint32_t talvex::b64_symbol(const uint8_t* alphabet, uint32_t v) {
  return select_byte(alphabet, 16u, v & 63u);
}

uint32_t talvex::b64_value(const uint8_t* reverse, uint32_t c) {
  // Codes of 128 and above lie outside the table and count as symbols outside the alphabet:
  // no word matches them, and the mask puts the 64 in.
  const uint32_t outside = opaque_mask(0u - (c >> 7 & 1u));
  return (select_byte(reverse, 32u, c & 0x7Fu) & ~outside) | (talvex::kB64NoSymbol & outside);
}

// GCC would merge the symbol stores of a chunk into one 64-bit value assembled byte by byte,
// which costs more than the stores themselves.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-store-merging", "no-tree-slp-vectorize")))
#endif
void talvex::b64_encode_chunks_plain(const uint8_t* alphabet, uint32_t mask, uint8_t* buf, size_t chunks) {
  for (size_t c = chunks; c > 0; --c) {
    const uint8_t* in = buf + 12u * (c - 1u);
    uint8_t* out = buf + 16u * (c - 1u);
    const uint32_t w0 = talvex::rotr32(talvex::load32le(in), 3) ^ mask;
    const uint32_t w1 = talvex::rotr32(talvex::load32le(in + 4), 3) ^ mask;
    const uint32_t w2 = talvex::rotr32(talvex::load32le(in + 8), 3) ^ mask;
    // The 12 bytes are read before the 16 symbols are written over them.
    encode_group(alphabet, w0 & 0xFFFFFFu, out);
    encode_group(alphabet, (w0 >> 24) | ((w1 & 0xFFFFu) << 8), out + 4);
    encode_group(alphabet, (w1 >> 16) | ((w2 & 0xFFu) << 16), out + 8);
    encode_group(alphabet, w2 >> 8, out + 12);
  }
}

size_t talvex::b64_decode_chunks_plain(const uint8_t* reverse, uint32_t mask, uint8_t* text) {
  size_t g = 0;
  for (;;) {
    const uint8_t* in = text + 4u * g;
    uint32_t g0, g1, g2, g3;
    if (!plain_group(reverse, in, &g0) || !plain_group(reverse, in + 4, &g1) ||
        !plain_group(reverse, in + 8, &g2) || !plain_group(reverse, in + 12, &g3)) {
      break;
    }
    uint8_t* out = text + 3u * g;
    talvex::store32le(out, talvex::rotl32((g0 | (g1 << 24)) ^ mask, 3));
    talvex::store32le(out + 4, talvex::rotl32(((g1 >> 8) | (g2 << 16)) ^ mask, 3));
    talvex::store32le(out + 8, talvex::rotl32(((g2 >> 16) | (g3 << 8)) ^ mask, 3));
    g += 4u;
  }
  return g / 4u;
}
