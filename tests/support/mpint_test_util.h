// Helpers shared by the arithmetic and RSA tests: hex text to digit arrays and back (written
// independently of GG01/GG02, so they can check those), and random operands of several shapes.
#ifndef TALVEX_TESTS_SUPPORT_MPINT_TEST_UTIL_H
#define TALVEX_TESTS_SUPPORT_MPINT_TEST_UTIL_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_bytes.h"

namespace mpint_test {

typedef std::vector<uint32_t> Digits;

// Big-endian hex (any length) into n digits, least significant first; excess digits are dropped.
inline Digits from_hex(const std::string& hex, size_t n) {
  Digits r(n, 0);
  size_t pos = 0;  // nibble position counted from the end
  for (size_t i = hex.size(); i-- > 0; ++pos) {
    const int v = talvex_test::HexDigit(hex[i]);
    if (v < 0) continue;
    if (pos / 8 < n) r[pos / 8] |= static_cast<uint32_t>(v) << (4 * (pos % 8));
  }
  return r;
}

// Hex of the digits, most significant first, 8 characters a digit.
inline std::string to_hex(const uint32_t* a, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = n; i-- > 0;) {
    for (int k = 7; k >= 0; --k) s += kHex[(a[i] >> (4 * k)) & 0xF];
  }
  return s;
}
inline std::string to_hex(const Digits& a) { return to_hex(a.data(), a.size()); }

// Operand shapes that reach the different paths of the division and multiplication.
enum Shape {
  kRandom,      // every digit random
  kTopBitSet,   // top digit has its high bit set (normalisation shift 0)
  kTopAllOnes,  // top digit 0xFFFFFFFF (the direct quotient estimate)
  kSmallTop,    // top digit 1 (shift 31)
  kSparse,      // about half the digits zero
  kAllOnes,     // every digit 0xFFFFFFFF
  kShapeCount
};

// A number with exactly n significant digits (n >= 1) of the given shape.
inline Digits random_digits(std::mt19937& rng, size_t n, Shape shape) {
  Digits r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint32_t>(rng());
  switch (shape) {
    case kRandom:
      break;
    case kTopBitSet:
      r[n - 1] |= 0x80000000u;
      break;
    case kTopAllOnes:
      r[n - 1] = 0xFFFFFFFFu;
      break;
    case kSmallTop:
      r[n - 1] = 1;
      break;
    case kSparse:
      for (size_t i = 0; i + 1 < n; ++i) {
        if (rng() & 1) r[i] = 0;
      }
      break;
    case kAllOnes:
      for (auto& d : r) d = 0xFFFFFFFFu;
      break;
    default:
      break;
  }
  if (r[n - 1] == 0) r[n - 1] = 1;
  return r;
}

// a widened (or cut) to n digits.
inline Digits resized(Digits a, size_t n) {
  a.resize(n, 0);
  return a;
}

}  // namespace mpint_test

#endif
