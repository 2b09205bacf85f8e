// Support shared by the peer's tests and test programs: bytes from hexadecimal digits,
// little-endian words, seeded data and keys, whole files, and the fatal failure of a test
// program. Needs nothing but the standard library, so the library's driver uses it too.
#ifndef TALVEX_PEER_TESTS_SUPPORT_TEST_SUPPORT_H
#define TALVEX_PEER_TESTS_SUPPORT_TEST_SUPPORT_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace peer_test {

using Bytes = std::vector<uint8_t>;
using Key16 = std::array<uint8_t, 16>;

// Ends a test program whose own set-up went wrong: a missing file, a malformed fixture.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "FATAL: %s\n", what.c_str());
  std::exit(1);
}

// Pairs of hexadecimal digits, either case, nothing else; false for anything else.
inline bool parse_hex(const std::string& text, Bytes* out) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return false;
  Bytes b(text.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *out = b;
  return true;
}

// A fixture's hexadecimal constant; a malformed one ends the program.
inline Bytes hex(const std::string& text) {
  Bytes b;
  if (!parse_hex(text, &b)) die("not hexadecimal: \"" + text + "\"");
  return b;
}

inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// n bytes drawn from a generator seeded with seed: the same on every machine.
inline Bytes random_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

inline Key16 key_of(uint32_t seed) {
  const Bytes b = random_data(16, seed);
  Key16 k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = b[i];
  return k;
}

// A whole file; one that cannot be read ends the program.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace peer_test

#endif
