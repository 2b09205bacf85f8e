// The codec as it stood before its lookups were made constant time (table-indexed symbols and
// values), kept verbatim under other names as the oracle of the tests: the new codec must give
// the same results, refusals and buffers for every input. Uses the deployment's alphabet and
// scrambling constant, and the record type of b64.h.
#ifndef TALVEX_TESTS_SUPPORT_B64_OLD_CODEC_H
#define TALVEX_TESTS_SUPPORT_B64_OLD_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "b64/b64.h"
#include "common/bytes.h"
#include "talvex_deployment.h"

namespace old_b64 {

namespace detail {

static_assert(sizeof(TALVEX_B64_ALPHABET) == 65, "the B64 alphabet has 64 symbols");

const char kAlphabet[65] = TALVEX_B64_ALPHABET;
constexpr uint32_t kScramble = static_cast<uint32_t>(TALVEX_B64_SCRAMBLE);

// Value of a symbol that is not in the alphabet.
constexpr uint8_t kNoSymbol = 64;
// Marker symbols: 'A' + (byte count mod 3).
constexpr uint8_t kMarkerBase = 0x41;
// Largest result the codec can report.
constexpr uint64_t kMaxResult = 0x7fffffffu;

// Text size of n bytes in 64 bits, where it cannot wrap.
inline uint64_t text_size(uint32_t n) { return (static_cast<uint64_t>(n) + 2u) / 3u * 4u + 2u; }

// Value of the symbol with code c: codes of 128 and above lie outside the table and count as
// symbols outside the alphabet.
inline uint8_t symbol_value(const B64Tables* tables, uint8_t c) {
  return c < 128u ? tables->reverse[c] : kNoSymbol;
}

// Writes at out the four symbols of the group of three bytes g0 | g1 << 8 | g2 << 16. e3
// gathers the three top bit pairs with one multiplication: the pairs sit at bits 0, 8 and 16 of
// (g >> 6) & 0x030303, and the three shifted copies (by 20, 10 and 0) put them side by side at
// bits 20, 18 and 16 without overlapping anything else.
inline void encode_group(const uint8_t* alphabet, uint32_t g, uint8_t* out) {
  const uint32_t e3 = ((((g >> 6) & 0x030303u) * 0x100401u) >> 16) & 63u;
  out[0] = alphabet[g & 63u];
  out[1] = alphabet[(g >> 8) & 63u];
  out[2] = alphabet[(g >> 16) & 63u];
  out[3] = alphabet[e3];
}

// The three bytes of a group of symbol values d0..d3 (each 0 to 64), first byte lowest: the
// formulas of old_B6415, with the top bit pairs of d3 spread by one multiplication to bits 6-7,
// 14-15 and 22-23. For d3 = 64 the product is 0x10040100, which the mask clears: no top bits,
// as the formulas give.
inline uint32_t decode_group(uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3) {
  return d0 | (d1 << 8) | (d2 << 16) | ((d3 * 0x401004u) & 0x00C0C0C0u);
}

// Decodes the group of four symbols at in into *out (three bytes, first lowest) when all four
// are non-zero and below 128; false otherwise. The symbols are tested first to last, stopping at
// the first zero, so nothing after a zero byte is read.
inline bool plain_group(const uint8_t* reverse, const uint8_t* in, uint32_t* out) {
  const uint32_t c0 = in[0];
  if (c0 == 0) return false;
  const uint32_t c1 = in[1];
  if (c1 == 0) return false;
  const uint32_t c2 = in[2];
  if (c2 == 0) return false;
  const uint32_t c3 = in[3];
  if (c3 == 0 || ((c0 | c1 | c2 | c3) & 0x80u) != 0) return false;
  *out = decode_group(reverse[c0], reverse[c1], reverse[c2], reverse[c3]);
  return true;
}

}  // namespace detail

using namespace detail;

inline void old_B6412(void* dst, const void* src, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  while (count > 0) {
    --count;
    d[count] = s[count];
  }
}

inline void old_B6411(void* dst, uint32_t value, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t v = static_cast<uint8_t>(value);
  while (count > 0) {
    --count;
    d[count] = v;
  }
}

inline void old_B6413(B64Tables* tables, uint32_t variant, int32_t withReverse) {
  const uint8_t* stored = reinterpret_cast<const uint8_t*>(kAlphabet);
  const uint32_t s = variant & 63u;
  // Rotate left by s: stored[s..63] to the front, stored[0..s-1] behind it.
  old_B6412(tables->alphabet, stored + s, 64u - s);
  old_B6412(tables->alphabet + (64u - s), stored, s);
  tables->mask = talvex::rotr32(variant, 5) ^ (kScramble << ((variant >> 5) & 15u));
  if (withReverse != 0) {
    old_B6411(tables->reverse, kNoSymbol, sizeof(tables->reverse));
    for (uint32_t i = 0; i < 64u; ++i) {
      const uint8_t c = tables->alphabet[i];
      if (c < 128u) tables->reverse[c] = static_cast<uint8_t>(i);
    }
  }
}

inline void old_B6419(const B64Tables* tables, uint8_t* data, uint32_t n) {
  const uint32_t words = n / 4u;
  for (uint32_t k = 0; k < words; ++k) {
    uint8_t* p = data + 4u * static_cast<size_t>(k);
    talvex::store32le(p, talvex::rotr32(talvex::load32le(p), 3) ^ tables->mask);
  }
  if ((n & 3u) != 0) {
    uint8_t* p = data + 4u * static_cast<size_t>(words);
    talvex::store32le(p, talvex::load32le(p) ^ tables->mask);
  }
}

inline void old_B6420(const B64Tables* tables, uint8_t* data, uint32_t n) {
  const uint32_t words = n / 4u;
  for (uint32_t k = 0; k < words; ++k) {
    uint8_t* p = data + 4u * static_cast<size_t>(k);
    talvex::store32le(p, talvex::rotl32(talvex::load32le(p) ^ tables->mask, 3));
  }
  if ((n & 3u) != 0) {
    uint8_t* p = data + 4u * static_cast<size_t>(words);
    talvex::store32le(p, talvex::load32le(p) ^ tables->mask);
  }
}

inline void old_B6414(const B64Tables* tables, const uint8_t* in, uint8_t* out) {
  const uint32_t b0 = in[0];
  const uint32_t b1 = in[1];
  const uint32_t b2 = in[2];
  const uint32_t e0 = b0 & 63u;
  const uint32_t e1 = b1 & 63u;
  const uint32_t e2 = b2 & 63u;
  const uint32_t e3 = ((b0 >> 6) << 4) | ((b1 >> 6) << 2) | (b2 >> 6);
  const uint32_t word = static_cast<uint32_t>(tables->alphabet[e0]) |
                        (static_cast<uint32_t>(tables->alphabet[e1]) << 8) |
                        (static_cast<uint32_t>(tables->alphabet[e2]) << 16) |
                        (static_cast<uint32_t>(tables->alphabet[e3]) << 24);
  talvex::store32le(out, word);
}

inline void old_B6415(const B64Tables* tables, const uint8_t* in, uint8_t* out) {
  const uint32_t d0 = symbol_value(tables, in[0]);
  const uint32_t d1 = symbol_value(tables, in[1]);
  const uint32_t d2 = symbol_value(tables, in[2]);
  const uint32_t d3 = symbol_value(tables, in[3]);
  out[0] = static_cast<uint8_t>(d0 | ((d3 >> 4) << 6));
  out[1] = static_cast<uint8_t>(d1 | ((d3 >> 2) << 6));
  out[2] = static_cast<uint8_t>(d2 | (d3 << 6));
}

inline int32_t old_GC01(uint32_t n) {
  const uint64_t size = text_size(n);
  return size > kMaxResult ? -1 : static_cast<int32_t>(size);
}

// GCC would merge the symbol stores of a chunk into one 64-bit value assembled byte by byte,
// which costs more than the stores themselves.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-store-merging", "no-tree-slp-vectorize")))
#endif
inline int32_t
old_GC02(uint8_t* buf, uint32_t n, uint32_t variant) {
  if (n == 0 || buf == nullptr || old_GC01(n) < 0) return -1;
  B64Tables tables;
  old_B6413(&tables, variant, 0);
  const size_t q = n / 3u;
  const uint32_t r = n % 3u;
  // One pass: the data up to the last multiple of 12 bytes goes in chunks of three words (four
  // groups), scrambled in registers and encoded at once; the tail after it is scrambled and
  // encoded group by group first, because the text is written from its end to its start.
  const size_t chunks = n / 12u;
  const size_t head = 12u * chunks;
  old_B6419(&tables, buf + head, static_cast<uint32_t>(n - head));
  size_t p = 4u * q;
  if (r > 0) {
    uint8_t last[3] = {0, 0, 0};
    old_B6412(last, buf + 3u * q, r);
    old_B6414(&tables, last, buf + 4u * q);
    p += 4u;
  }
  // From the last whole group to the first: each group's symbols land only on bytes whose
  // data has already been encoded, so the text grows over the data in place.
  for (size_t k = q; k > head / 3u; --k) {
    old_B6414(&tables, buf + 3u * (k - 1u), buf + 4u * (k - 1u));
  }
  const uint8_t* alphabet = tables.alphabet;
  const uint32_t mask = tables.mask;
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
  buf[p] = static_cast<uint8_t>(kMarkerBase + r);
  buf[p + 1u] = 0;
  return static_cast<int32_t>(p + 2u);
}

inline int32_t old_GC03(uint8_t* text, uint32_t variant) {
  if (text == nullptr) return -1;
  B64Tables tables;
  old_B6413(&tables, variant, 1);
  const uint8_t* reverse = tables.reverse;
  const uint32_t mask = tables.mask;
  // Bytes are tested in order and the scan stops at the first zero, so nothing past the
  // terminating zero byte is read. Output (3g..3g+2) always trails the input (4g..4g+3).
  // While four groups of plain symbols follow, they are decoded into three words, which are
  // unscrambled as whole words on the spot: bytes 0 to done - 1 are unscrambled that way.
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
  const size_t done = 3u * g;
  for (;;) {
    const uint8_t* in = text + 4u * g;
    if (in[0] == 0 || in[1] == 0 || in[2] == 0 || in[3] == 0) break;
    old_B6415(&tables, in, text + 3u * g);
    ++g;
  }
  int32_t result = -1;
  uint64_t n = 0;
  const uint8_t marker = text[4u * g];
  // The marker is non-zero, so the byte after it is at most the terminating zero byte.
  if (g != 0 && marker >= kMarkerBase && marker <= kMarkerBase + 2u && text[4u * g + 1u] == 0) {
    const uint32_t r = static_cast<uint32_t>(marker - kMarkerBase);
    n = 3u * static_cast<uint64_t>(g) - (r == 0 ? 0u : 3u - r);
    if (n <= kMaxResult) result = static_cast<int32_t>(n);
  }
  if (result < 0) {
    // A refused text leaves the decoded bytes scrambled: scramble back what was unscrambled.
    for (size_t k = 0; k < done; k += 4u) {
      talvex::store32le(text + k, talvex::rotr32(talvex::load32le(text + k), 3) ^ mask);
    }
    return -1;
  }
  if (n >= done) {
    old_B6420(&tables, text + done, static_cast<uint32_t>(n - done));
  } else {
    // n ends inside the last word unscrambled above (n is done - 1 or done - 2, and done is a
    // multiple of 12): that word is the partial one, which is only XORed with the mask.
    uint8_t* last = text + done - 4u;
    talvex::store32le(last, talvex::rotr32(talvex::load32le(last), 3));
  }
  return result;
}

}  // namespace old_b64

#endif
