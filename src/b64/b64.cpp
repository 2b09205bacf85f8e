// B64 text codec. Everything works in place in the caller's buffer; the only working state is a
// B64Tables record on the stack, rebuilt on every call from the alphabet behind B6417 and the
// deployment's scrambling constant.
//
// No memory address depends on the data or the text: a symbol is found by reading the whole
// alphabet and keeping the wanted byte with masks, a value by reading the whole reverse table
// (b64_symbol, b64_value, b64_chunks.cpp), and whole chunks of four groups go through vector
// shuffles over the tables where the CPU has them (b64_simd.cpp). The branches left depend on the
// length and on where the text's zero byte and marker are, not on the values of the data.
#include "b64/b64.h"

#include <stddef.h>

#include "b64/b64_internal.h"
#include "common/bytes.h"
#include "common/cpu.h"
#include "talvex_deployment.h"

namespace {

static_assert(sizeof(TALVEX_B64_ALPHABET) == 65, "the B64 alphabet has 64 symbols");

const char kAlphabet[65] = TALVEX_B64_ALPHABET;
constexpr uint32_t kScramble = static_cast<uint32_t>(TALVEX_B64_SCRAMBLE);

constexpr uint8_t kNoSymbol = talvex::kB64NoSymbol;
// Marker symbols: 'A' + (byte count mod 3).
constexpr uint8_t kMarkerBase = 0x41;
// Largest result the codec can report.
constexpr uint64_t kMaxResult = 0x7fffffffu;

// Text size of n bytes in 64 bits, where it cannot wrap.
uint64_t text_size(uint32_t n) { return (static_cast<uint64_t>(n) + 2u) / 3u * 4u + 2u; }

}  // namespace

extern "C" {

const char* const B6417 = kAlphabet;

void B6412(void* dst, const void* src, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  while (count > 0) {
    --count;
    d[count] = s[count];
  }
}

void B6411(void* dst, uint32_t value, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t v = static_cast<uint8_t>(value);
  while (count > 0) {
    --count;
    d[count] = v;
  }
}

void B6413(B64Tables* tables, uint32_t variant, int32_t withReverse) {
  const uint8_t* stored = reinterpret_cast<const uint8_t*>(B6417);
  const uint32_t s = variant & 63u;
  // Rotate left by s: stored[s..63] to the front, stored[0..s-1] behind it.
  B6412(tables->alphabet, stored + s, 64u - s);
  B6412(tables->alphabet + (64u - s), stored, s);
  tables->mask = talvex::rotr32(variant, 5) ^ (kScramble << ((variant >> 5) & 15u));
  if (withReverse != 0) {
    B6411(tables->reverse, kNoSymbol, sizeof(tables->reverse));
    for (uint32_t i = 0; i < 64u; ++i) {
      const uint8_t c = tables->alphabet[i];
      if (c < 128u) tables->reverse[c] = static_cast<uint8_t>(i);
    }
  }
}

void B6419(const B64Tables* tables, uint8_t* data, uint32_t n) {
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

void B6420(const B64Tables* tables, uint8_t* data, uint32_t n) {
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

void B6414(const B64Tables* tables, const uint8_t* in, uint8_t* out) {
  const uint32_t b0 = in[0];
  const uint32_t b1 = in[1];
  const uint32_t b2 = in[2];
  const uint32_t e0 = b0 & 63u;
  const uint32_t e1 = b1 & 63u;
  const uint32_t e2 = b2 & 63u;
  const uint32_t e3 = ((b0 >> 6) << 4) | ((b1 >> 6) << 2) | (b2 >> 6);
  const uint32_t word = talvex::b64_symbol(tables->alphabet, e0) |
                        (talvex::b64_symbol(tables->alphabet, e1) << 8) |
                        (talvex::b64_symbol(tables->alphabet, e2) << 16) |
                        (talvex::b64_symbol(tables->alphabet, e3) << 24);
  talvex::store32le(out, word);
}

void B6415(const B64Tables* tables, const uint8_t* in, uint8_t* out) {
  const uint32_t d0 = talvex::b64_value(tables->reverse, in[0]);
  const uint32_t d1 = talvex::b64_value(tables->reverse, in[1]);
  const uint32_t d2 = talvex::b64_value(tables->reverse, in[2]);
  const uint32_t d3 = talvex::b64_value(tables->reverse, in[3]);
  out[0] = static_cast<uint8_t>(d0 | ((d3 >> 4) << 6));
  out[1] = static_cast<uint8_t>(d1 | ((d3 >> 2) << 6));
  out[2] = static_cast<uint8_t>(d2 | (d3 << 6));
}

int32_t GC01(uint32_t n) {
  const uint64_t size = text_size(n);
  return size > kMaxResult ? -1 : static_cast<int32_t>(size);
}

int32_t GC02(uint8_t* buf, uint32_t n, uint32_t variant) {
  return talvex::b64_encode(buf, n, variant, talvex::cpu_uses(talvex::kCpuVector));
}

int32_t GC03(uint8_t* text, uint32_t variant) {
  return talvex::b64_decode(text, variant, talvex::cpu_uses(talvex::kCpuVector));
}

int32_t GA06(const void* ctx, uint32_t n) {
  if (ctx == nullptr || n == 0) return -1;
  return GC01(n);
}

int32_t GA07(const void* ctx, uint8_t* buf, uint32_t n, uint32_t variant) {
  if (ctx == nullptr || !talvex::aligned4(buf)) return -1;
  return GC02(buf, n, variant);
}

int32_t GA08(const void* ctx, uint8_t* text, uint32_t variant) {
  if (ctx == nullptr || !talvex::aligned4(text)) return -1;
  return GC03(text, variant);
}

}  // extern "C"

namespace talvex {

// GCC would merge the symbol stores of a chunk into one 64-bit value assembled byte by byte,
// which costs more than the stores themselves.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-store-merging", "no-tree-slp-vectorize")))
#endif
int32_t
b64_encode(uint8_t* buf, uint32_t n, uint32_t variant, bool simd) {
  if (n == 0 || buf == nullptr || GC01(n) < 0) return -1;
  B64Tables tables;
  B6413(&tables, variant, 0);
  const size_t q = n / 3u;
  const uint32_t r = n % 3u;
  // One pass: the data up to the last multiple of 12 bytes goes in chunks of three words (four
  // groups), scrambled in registers and encoded at once; the tail after it is scrambled and
  // encoded group by group first, because the text is written from its end to its start.
  const size_t chunks = n / 12u;
  const size_t head = 12u * chunks;
  B6419(&tables, buf + head, static_cast<uint32_t>(n - head));
  size_t p = 4u * q;
  if (r > 0) {
    uint8_t last[3] = {0, 0, 0};
    B6412(last, buf + 3u * q, r);
    B6414(&tables, last, buf + 4u * q);
    p += 4u;
  }
  // From the last whole group to the first: each group's symbols land only on bytes whose
  // data has already been encoded, so the text grows over the data in place.
  for (size_t k = q; k > head / 3u; --k) {
    B6414(&tables, buf + 3u * (k - 1u), buf + 4u * (k - 1u));
  }
  const uint8_t* alphabet = tables.alphabet;
  const uint32_t mask = tables.mask;
  if (simd) {
    b64_encode_chunks_simd(alphabet, mask, buf, chunks);
  } else {
    b64_encode_chunks_plain(alphabet, mask, buf, chunks);
  }
  buf[p] = static_cast<uint8_t>(kMarkerBase + r);
  buf[p + 1u] = 0;
  return static_cast<int32_t>(p + 2u);
}

int32_t b64_decode(uint8_t* text, uint32_t variant, bool simd) {
  if (text == nullptr) return -1;
  B64Tables tables;
  B6413(&tables, variant, 1);
  const uint8_t* reverse = tables.reverse;
  const uint32_t mask = tables.mask;
  // Bytes are tested in order and the scan stops at the first zero, so nothing past the
  // terminating zero byte is read. Output (3g..3g+2) always trails the input (4g..4g+3).
  // While four groups of plain symbols follow, they are decoded into three words, which are
  // unscrambled as whole words on the spot: bytes 0 to done - 1 are unscrambled that way.
  size_t g = 0;
  if (simd) {
    g = 4u * b64_decode_chunks_simd(reverse, mask, text);
  } else {
    g = 4u * b64_decode_chunks_plain(reverse, mask, text);
  }
  const size_t done = 3u * g;
  for (;;) {
    const uint8_t* in = text + 4u * g;
    if (in[0] == 0 || in[1] == 0 || in[2] == 0 || in[3] == 0) break;
    B6415(&tables, in, text + 3u * g);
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
    B6420(&tables, text + done, static_cast<uint32_t>(n - done));
  } else {
    // n ends inside the last word unscrambled above (n is done - 1 or done - 2, and done is a
    // multiple of 12): that word is the partial one, which is only XORed with the mask.
    uint8_t* last = text + done - 4u;
    talvex::store32le(last, talvex::rotr32(talvex::load32le(last), 3));
  }
  return result;
}

}  // namespace talvex
