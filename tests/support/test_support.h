// Small helpers shared by the unit tests: an owning context handle, a reference CRC-32 and
// seeded random bytes, with the byte helpers of test_bytes.h (hexadecimal text, little-endian
// words, exactly sized heap blocks, the fatal failure).
#ifndef TALVEX_TESTS_SUPPORT_TEST_SUPPORT_H_
#define TALVEX_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "envelope/envelope.h"
#include "support/test_bytes.h"

namespace talvex_test {

// Releases a context made by GA04. GA05 must not be given null; unique_ptr never calls its
// deleter on null, so an empty Ctx is safe.
struct CtxDeleter {
  void operator()(CipherContext* c) const { GA05(c); }
};
using Ctx = std::unique_ptr<CipherContext, CtxDeleter>;

// A fresh context; a failed allocation is reported as a test failure and gives null.
inline Ctx NewCtx() {
  Ctx c(GA04());
  EXPECT_NE(c, nullptr);
  return c;
}

// Bit-by-bit CRC-32 (reflected, polynomial 0xEDB88320) of the bytes p[start], p[start + stride],
// ... below p[n]; independent of the library's table. stride must be non-zero.
inline uint32_t Crc32(const uint8_t* p, size_t n, size_t start, size_t stride) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = start; i < n; i += stride) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

// n bytes, each the low byte of one draw of rng, in order.
inline Bytes Random(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

}  // namespace talvex_test

#endif  // TALVEX_TESTS_SUPPORT_TEST_SUPPORT_H_
