// Byte helpers of the library's tests and test programs, free of any test framework (the fuzz
// targets, the seed and vector generators and the key loader use them too): hexadecimal text,
// little-endian words, exactly sized heap blocks and the fatal failure of a program whose own
// set-up went wrong. The unit tests get them through test_support.h.
#ifndef TALVEX_TESTS_SUPPORT_TEST_BYTES_H_
#define TALVEX_TESTS_SUPPORT_TEST_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace talvex_test {

using Bytes = std::vector<uint8_t>;

// Ends the program with a message: a missing file, a malformed fixture, a failed allocation.
[[noreturn]] inline void Fatal(const std::string& what) {
  std::fprintf(stderr, "FATAL: %s\n", what.c_str());
  std::exit(1);
}

// The value of one hexadecimal digit (either case), or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits and nothing else; false (out untouched) for anything else.
inline bool ParseHex(const std::string& text, Bytes* out) {
  if (text.size() % 2 != 0) return false;
  Bytes b(text.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *out = b;
  return true;
}

// The bytes of a fixture's or vector file's hexadecimal field; a malformed one is fatal.
inline Bytes Hex(const std::string& text) {
  Bytes b;
  if (!ParseHex(text, &b)) Fatal("not pairs of hexadecimal digits: \"" + text + "\"");
  return b;
}

// Lowercase hexadecimal digits of n bytes.
inline std::string HexOf(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 0xF];
  }
  return s;
}
inline std::string HexOf(const Bytes& b) { return HexOf(b.data(), b.size()); }

// The little-endian word at p; p needs 4 readable bytes, no alignment.
inline uint32_t Load32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Writes v little-endian at p; p needs 4 writable bytes, no alignment.
inline void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A heap block of exactly the bytes asked for, so that AddressSanitizer flags any access past
// it. The heap returns blocks aligned to at least 8 bytes, which the in-place operations need.
struct HeapBuf {
  // n zero bytes.
  explicit HeapBuf(size_t n) : size(n), p(new uint8_t[n]()) {}
  explicit HeapBuf(const Bytes& content) : size(content.size()), p(new uint8_t[content.size()]) {
    if (size != 0) std::memcpy(p.get(), content.data(), size);
  }
  // The text, and one zero byte after it when terminate is set.
  HeapBuf(const std::string& text, bool terminate)
      : size(text.size() + (terminate ? 1 : 0)), p(new uint8_t[size]()) {
    if (!text.empty()) std::memcpy(p.get(), text.data(), text.size());
  }
  Bytes bytes() const { return Bytes(p.get(), p.get() + size); }
  uint8_t* data() { return p.get(); }
  const uint8_t* data() const { return p.get(); }
  size_t size;
  std::unique_ptr<uint8_t[]> p;
};

}  // namespace talvex_test

#endif  // TALVEX_TESTS_SUPPORT_TEST_BYTES_H_
