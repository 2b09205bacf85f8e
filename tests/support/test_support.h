// Small helpers shared by the unit tests: byte vectors, an owning context handle, exactly sized
// heap blocks, little-endian words, a reference CRC-32 and seeded random bytes.
#ifndef TALVEX_TESTS_SUPPORT_TEST_SUPPORT_H_
#define TALVEX_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "envelope/envelope.h"

namespace talvex_test {

using Bytes = std::vector<uint8_t>;

// Releases a context made by GA04 (null is ignored by GA05).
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

// A heap block of exactly the given bytes, so that AddressSanitizer flags any access past it.
// The heap returns blocks aligned to at least 8 bytes.
struct HeapBuf {
  explicit HeapBuf(const Bytes& content) : size(content.size()), p(new uint8_t[content.size()]) {
    if (size != 0) std::memcpy(p.get(), content.data(), size);
  }
  Bytes bytes() const { return Bytes(p.get(), p.get() + size); }
  uint8_t* data() { return p.get(); }
  size_t size;
  std::unique_ptr<uint8_t[]> p;
};

// The little-endian word at p; p needs 4 readable bytes, no alignment.
inline uint32_t Load32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Writes v little-endian at p; p needs 4 writable bytes, no alignment.
inline void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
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
