// B64 text: the bytes are scrambled word by word, cut into groups of three, each group written as
// four symbols (the low six bits of each byte, then their three top bit pairs), and the text ends
// in a marker symbol that gives the byte count modulo 3.
#include <cstring>

#include "b64/b64_internal.h"
#include "common/cpu.h"
#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {
namespace {

using detail::fail;
using detail::load_le;
using detail::store_le;

uint32_t rotr(uint32_t w, unsigned n) { return (w >> n) | (w << (32 - n)); }

// The symbols and values come from the library's codec (b64_chunks.cpp, b64_simd.cpp, linked
// with the primitives): no memory address and no branch depends on a data byte or a symbol. Only
// a refused text is looked at again, symbol by symbol, to name what is wrong with it.
struct Tables {
  uint32_t mask;
  uint8_t alphabet[64];
  // Value of each 7-bit code, kB64NoSymbol for a code that is not a symbol; codes of 128 and
  // above are outside the alphabet (the deployment's symbols are ASCII letters, digits, - and _).
  uint8_t reverse[128];
  // 0 for a symbol, 63 for any other code: decoding a text with it (and no mask) gives zero
  // bytes exactly where the symbols are all in the alphabet (see invalid_symbols).
  uint8_t invalid[128];
};

Tables make_tables(const Deployment& d, uint32_t variant) {
  Tables t{};
  const unsigned s = variant & 63;
  for (unsigned i = 0; i < 64; ++i) t.alphabet[i] = static_cast<uint8_t>(d.alphabet[(i + s) % 64]);
  t.mask = rotr(variant, 5) ^ (d.scramble << ((variant >> 5) & 15));
  std::memset(t.reverse, talvex::kB64NoSymbol, sizeof t.reverse);
  std::memset(t.invalid, 63, sizeof t.invalid);
  for (uint8_t i = 0; i < 64; ++i) {
    const uint8_t c = t.alphabet[i];
    if (c < 128) {
      t.reverse[c] = i;
      t.invalid[c] = 0;
    }
  }
  return t;
}

// The vector path of the codec where the CPU has it, else the portable loops (as the library).
void encode_chunks(const Tables& t, uint8_t* buf, size_t chunks) {
  if (talvex::cpu_uses(talvex::kCpuVector)) {
    talvex::b64_encode_chunks_simd(t.alphabet, t.mask, buf, chunks);
  } else {
    talvex::b64_encode_chunks_plain(t.alphabet, t.mask, buf, chunks);
  }
}

size_t decode_chunks(const uint8_t* reverse, uint32_t mask, uint8_t* text) {
  return talvex::cpu_uses(talvex::kCpuVector)
             ? talvex::b64_decode_chunks_simd(reverse, mask, text)
             : talvex::b64_decode_chunks_plain(reverse, mask, text);
}

// Decodes groups [from, groups) of the symbols at text in place, group g into bytes 3g to 3g + 2
// (the bytes as they are scrambled). Returns a word with bit 6 set when one of their symbols is
// not in the alphabet.
uint32_t decode_groups(const Tables& t, uint8_t* text, size_t from, size_t groups) {
  uint32_t outside = 0;
  for (size_t g = from; g < groups; ++g) {
    const uint8_t* in = text + 4 * g;
    const uint32_t v0 = talvex::b64_value(t.reverse, in[0]);
    const uint32_t v1 = talvex::b64_value(t.reverse, in[1]);
    const uint32_t v2 = talvex::b64_value(t.reverse, in[2]);
    const uint32_t v3 = talvex::b64_value(t.reverse, in[3]);
    outside |= v0 | v1 | v2 | v3;
    uint8_t* out = text + 3 * g;
    out[0] = static_cast<uint8_t>(v0 | ((v3 >> 4) & 3) << 6);
    out[1] = static_cast<uint8_t>(v1 | ((v3 >> 2) & 3) << 6);
    out[2] = static_cast<uint8_t>(v2 | (v3 & 3) << 6);
  }
  return outside & talvex::kB64NoSymbol;
}

// Non-zero when one of the 16 * chunks symbols at text is not in the alphabet, without a branch
// on them: a code of 128 or above has its top bit set, and the chunk loop run with the invalid
// table gives each group the bytes of the values 63 (a code below 128 outside the alphabet) or 0
// (a symbol), so that one such code in any of the four places of a group leaves bits set. The
// symbols are copied in blocks to a buffer on the stack, closed by a zero byte, for the loop to
// decode there.
uint32_t invalid_symbols(const Tables& t, const char* text, size_t chunks) {
  constexpr size_t kBlock = 64;  // chunks a block
  uint8_t buf[16 * kBlock + 1];
  uint32_t any = 0;
  for (size_t c = 0; c < chunks; c += kBlock) {
    const size_t count = chunks - c < kBlock ? chunks - c : kBlock;
    std::memcpy(buf, text + 16 * c, 16 * count);
    buf[16 * count] = 0;
    for (size_t i = 0; i < 16 * count; ++i) any |= buf[i] & 0x80u;
    const size_t decoded = decode_chunks(t.invalid, 0, buf);
    for (size_t i = 0; i < 12 * decoded; ++i) any |= buf[i];
  }
  detail::wipe(buf, sizeof buf);
  return any;
}

// The symbol value of c, or -1 when c is not a symbol: for naming what a refused text holds.
int value_of(const Tables& t, char c) {
  const uint8_t u = static_cast<uint8_t>(c);
  return u < 128 && t.reverse[u] != talvex::kB64NoSymbol ? t.reverse[u] : -1;
}

std::string describe(char c) {
  uint8_t u = static_cast<uint8_t>(c);
  if (u >= 0x21 && u < 0x7f) return "\"" + std::string(1, c) + "\"";
  static const char kDigits[] = "0123456789abcdef";
  return std::string("byte 0x") + kDigits[u >> 4] + kDigits[u & 15];
}

// The bytes that may end a text: line ends, zero bytes and blanks.
bool is_ending_byte(char c) { return c == '\n' || c == '\r' || c == '\0' || c == ' ' || c == '\t'; }

// Ending bytes as C escapes ("\r\n", "\0", "\t"; a space stays a space), the first 16 of them
// and a count of the rest.
std::string escaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < 16; ++i) {
    const char c = s[i];
    out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\0' ? "\\0" : c == '\t' ? "\\t" : " ";
  }
  if (s.size() > 16) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

}  // namespace

size_t b64_text_size(size_t n) { return 4 * ((n + 2) / 3) + 1; }

bool b64_encode(const Deployment& d, const Bytes& data, uint32_t variant, std::string* text,
                std::string* error) {
  if (data.empty()) return fail(error, "nothing to encode: the input is empty");
  const Tables t = make_tables(d, variant);
  const size_t n = data.size();
  // Whole chunks of 12 bytes (three words, four groups) are scrambled and encoded by the chunk
  // loop in a buffer of their 16 symbols each; the tail after them (fewer than 12 bytes, from a
  // word boundary on) is scrambled here, whole words rotated right by 3 and masked, the last
  // partial word only masked, and encoded group by group.
  const size_t chunks = n / 12;
  const size_t head = 12 * chunks;
  Bytes buf(16 * chunks);
  if (head > 0) std::memcpy(buf.data(), data.data(), head);
  uint8_t tail[12] = {};
  const size_t rest = n - head;
  std::memcpy(tail, data.data() + head, rest);
  size_t k = 0;
  for (; k + 4 <= rest; k += 4) store_le(&tail[k], rotr(load_le(&tail[k]), 3) ^ t.mask);
  for (size_t j = 0; k + j < rest; ++j) tail[k + j] ^= static_cast<uint8_t>(t.mask >> (8 * j));
  encode_chunks(t, buf.data(), chunks);

  std::string out;
  out.reserve(b64_text_size(n));
  out.append(reinterpret_cast<const char*>(buf.data()), buf.size());
  for (size_t g = 0; g < rest; g += 3) {
    // Bytes past the data are zero filler.
    const uint32_t b0 = tail[g], b1 = tail[g + 1], b2 = tail[g + 2];
    const uint32_t e[4] = {b0 & 63, b1 & 63, b2 & 63, (b0 >> 6) << 4 | (b1 >> 6) << 2 | (b2 >> 6)};
    for (uint32_t v : e) out += static_cast<char>(talvex::b64_symbol(t.alphabet, v));
  }
  out += static_cast<char>('A' + n % 3);
  detail::wipe(buf.data(), buf.size());
  detail::wipe(tail, sizeof tail);
  *text = std::move(out);
  return true;
}

bool text_length(const char* text, size_t size, size_t* length, std::string* error) {
  size_t len = size;
  while (len > 0 && is_ending_byte(text[len - 1])) --len;
  const std::string ending(text + len, size - len);
  if (!(ending.empty() || ending == "\n" || ending == "\r\n" || ending == std::string(1, '\0'))) {
    return fail(error, "not B64 text: it ends in \"" + escaped(ending) +
                           "\"; one line end (\\n or \\r\\n) or one zero byte may follow the "
                           "text, nothing more");
  }
  *length = len;
  return true;
}

// The first thing wrong in a text that the checks of b64_decode refused: a zero byte, else a
// code that is not a symbol (the length and the marker were right).
bool refusal(const Tables& t, const std::string& input, size_t len, std::string* error) {
  for (size_t i = 0; i < len; ++i) {
    if (input[i] == '\0') {
      return fail(error, "not B64 text: zero byte at offset " + std::to_string(i));
    }
  }
  for (size_t i = 0; i + 1 < len; ++i) {
    if (value_of(t, input[i]) < 0) {
      return fail(error, "not B64 text: " + describe(input[i]) + " at offset " + std::to_string(i) +
                             " is not a symbol of the alphabet");
    }
  }
  return fail(error, "not B64 text");
}

bool b64_decode(const Deployment& d, const std::string& input, uint32_t variant, Bytes* data,
                std::string* error) {
  size_t len = 0;
  if (!text_length(input.data(), input.size(), &len, error)) return false;
  if (len == 0) return fail(error, "not B64 text: the text is empty");
  const Tables t = make_tables(d, variant);
  // A zero byte anywhere is the first refusal; it is looked for without a branch on the symbols.
  uint32_t zero = 0;
  for (size_t i = 0; i < len; ++i)
    zero |= (static_cast<uint32_t>(static_cast<uint8_t>(input[i])) - 1u) >> 31;
  if (len < 5 || (len - 1) % 4 != 0) {
    if (zero != 0) return refusal(t, input, len, error);
    return fail(error, "not B64 text: " + std::to_string(len) +
                           " symbols are not groups of four and one marker symbol");
  }
  // The marker gives the byte count modulo 3, a part of the length.
  const char marker = input[len - 1];
  if (marker < 'A' || marker > 'C') {
    if (zero != 0) return refusal(t, input, len, error);
    return fail(error, "not B64 text: the marker symbol " + describe(marker) + " at offset " +
                           std::to_string(len - 1) + " is not A, B or C");
  }
  const size_t groups = (len - 1) / 4;
  const size_t n = 3 * groups - (marker == 'A' ? 0 : marker == 'B' ? 2 : 1);
  // The symbols with a zero byte after them, where the chunk loop stops, decoded in place.
  Bytes s(4 * groups + 1);
  std::memcpy(s.data(), input.data(), 4 * groups);
  // Chunks of four groups are decoded and unscrambled as three whole words each (bytes 0 to done
  // - 1); a zero byte in the text ends them early, and the groups after go one by one.
  const size_t chunks = decode_chunks(t.reverse, t.mask, s.data());
  const size_t done = 12 * chunks;
  uint32_t bad = zero | decode_groups(t, s.data(), 4 * chunks, groups) |
                 invalid_symbols(t, input.data(), groups / 4);
  if (bad != 0) {
    detail::wipe(s.data(), s.size());
    return refusal(t, input, len, error);
  }
  // Unscramble the rest, from the word boundary done on: whole words masked and rotated left by
  // 3, the last partial word only masked. When n ends inside the last word of the chunks, that
  // word is the partial one: its rotation is undone.
  if (n >= done) {
    size_t k = done;
    for (; k + 4 <= n; k += 4) store_le(&s[k], rotr(load_le(&s[k]) ^ t.mask, 29));
    for (size_t j = 0; k + j < n; ++j) s[k + j] ^= static_cast<uint8_t>(t.mask >> (8 * j));
  } else {
    store_le(&s[done - 4], rotr(load_le(&s[done - 4]), 3));
  }
  Bytes out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  detail::wipe(s.data(), s.size());
  *data = std::move(out);
  return true;
}

}  // namespace peer
