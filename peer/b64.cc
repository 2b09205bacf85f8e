// B64 text: the bytes are scrambled word by word, cut into groups of three, each group written as
// four symbols (the low six bits of each byte, then their three top bit pairs), and the text ends
// in a marker symbol that gives the byte count modulo 3.
#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {
namespace {

using detail::fail;
using detail::load_le;
using detail::store_le;

uint32_t rotr(uint32_t w, unsigned n) { return (w >> n) | (w << (32 - n)); }

struct Tables {
  uint32_t mask;
  char alphabet[64];
  int value[256];  // -1 for a code that is not a symbol of the alphabet
};

Tables make_tables(const Deployment& d, uint32_t variant) {
  Tables t{};
  const unsigned s = variant & 63;
  for (unsigned i = 0; i < 64; ++i) t.alphabet[i] = d.alphabet[(i + s) % 64];
  t.mask = rotr(variant, 5) ^ (d.scramble << ((variant >> 5) & 15));
  for (int& v : t.value) v = -1;
  for (int i = 0; i < 64; ++i) t.value[static_cast<uint8_t>(t.alphabet[i])] = i;
  return t;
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
  // Scramble: whole words are rotated right by 3 and masked, the last partial word only masked.
  Bytes s(data);
  size_t k = 0;
  for (; k + 4 <= n; k += 4) store_le(&s[k], rotr(load_le(&s[k]), 3) ^ t.mask);
  for (size_t j = 0; k + j < n; ++j) s[k + j] ^= static_cast<uint8_t>(t.mask >> (8 * j));

  std::string out;
  out.reserve(b64_text_size(n));
  for (size_t g = 0; g < n; g += 3) {
    uint8_t b0 = s[g], b1 = g + 1 < n ? s[g + 1] : 0, b2 = g + 2 < n ? s[g + 2] : 0;
    out += t.alphabet[b0 & 63];
    out += t.alphabet[b1 & 63];
    out += t.alphabet[b2 & 63];
    out += t.alphabet[(b0 >> 6) << 4 | (b1 >> 6) << 2 | (b2 >> 6)];
  }
  out += static_cast<char>('A' + n % 3);
  detail::wipe(s.data(), s.size());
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

bool b64_decode(const Deployment& d, const std::string& input, uint32_t variant, Bytes* data,
                std::string* error) {
  size_t len = 0;
  if (!text_length(input.data(), input.size(), &len, error)) return false;
  if (len == 0) return fail(error, "not B64 text: the text is empty");
  for (size_t i = 0; i < len; ++i) {
    if (input[i] == '\0') {
      return fail(error, "not B64 text: zero byte at offset " + std::to_string(i));
    }
  }
  if (len < 5 || (len - 1) % 4 != 0) {
    return fail(error, "not B64 text: " + std::to_string(len) +
                           " symbols are not groups of four and one marker symbol");
  }
  const char marker = input[len - 1];
  if (marker < 'A' || marker > 'C') {
    return fail(error, "not B64 text: the marker symbol " + describe(marker) + " at offset " +
                           std::to_string(len - 1) + " is not A, B or C");
  }
  const Tables t = make_tables(d, variant);
  const size_t groups = (len - 1) / 4;
  Bytes s(3 * groups);
  for (size_t g = 0; g < groups; ++g) {
    int v[4];
    for (int i = 0; i < 4; ++i) {
      const char c = input[4 * g + i];
      v[i] = t.value[static_cast<uint8_t>(c)];
      if (v[i] < 0) {
        return fail(error, "not B64 text: " + describe(c) + " at offset " +
                               std::to_string(4 * g + i) + " is not a symbol of the alphabet");
      }
    }
    s[3 * g] = static_cast<uint8_t>(v[0] | ((v[3] >> 4) & 3) << 6);
    s[3 * g + 1] = static_cast<uint8_t>(v[1] | ((v[3] >> 2) & 3) << 6);
    s[3 * g + 2] = static_cast<uint8_t>(v[2] | (v[3] & 3) << 6);
  }
  const size_t n = 3 * groups - (marker == 'A' ? 0 : marker == 'B' ? 2 : 1);
  s.resize(n);
  // Unscramble: the inverse of the word-wise scrambling of b64_encode.
  size_t k = 0;
  for (; k + 4 <= n; k += 4) store_le(&s[k], rotr(load_le(&s[k]) ^ t.mask, 29));
  for (size_t j = 0; k + j < n; ++j) s[k + j] ^= static_cast<uint8_t>(t.mask >> (8 * j));
  *data = std::move(s);
  return true;
}

}  // namespace peer
