// Helpers shared by the fuzz targets: exact-size heap copies (so that AddressSanitizer sees any
// byte read or written outside what the library was given), the one cipher context of a fuzzing
// process, and a check that aborts with a message, which libFuzzer reports as a finding.
#ifndef TALVEX_FUZZ_FUZZ_SUPPORT_H
#define TALVEX_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "b64/b64.h"
#include "envelope/envelope.h"
#include "support/test_bytes.h"

#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                       \
    }                                                                                \
  } while (0)

namespace fuzz_support {

// A heap block of exactly n bytes holding a copy of data (malloc(0) for n = 0: under ASan a
// valid pointer to no usable byte). malloc's blocks are 16-aligned, so the copy is 4-aligned.
inline uint8_t* heap_copy(const uint8_t* data, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(malloc(n));
  FUZZ_CHECK(p != nullptr);
  if (n != 0) memcpy(p, data, n);
  return p;
}

// The bytes of data up to its first zero byte (or all n), followed by one zero byte, in a heap
// block of exactly that size: a read past the terminator is a heap overflow. *textLen gets the
// length without the terminator.
inline uint8_t* text_copy(const uint8_t* data, size_t n, size_t* textLen) {
  const void* zero = n != 0 ? memchr(data, 0, n) : nullptr;
  const size_t len =
      zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : n;
  uint8_t* p = static_cast<uint8_t*>(malloc(len + 1));
  FUZZ_CHECK(p != nullptr);
  if (len != 0) memcpy(p, data, len);
  p[len] = 0;
  *textLen = len;
  return p;
}

// A copy of data at offset shift of a heap block of exactly n + shift bytes, with nothing after
// the copy: for shift 1 to 3 an address that is not a multiple of 4 (0 gives heap_copy's block).
// Free with free(p - shift).
inline uint8_t* unaligned_copy(const uint8_t* data, size_t n, size_t shift) {
  uint8_t* block = static_cast<uint8_t*>(malloc(n + shift));
  FUZZ_CHECK(block != nullptr);
  memset(block, 0xEE, shift);
  if (n != 0) memcpy(block + shift, data, n);
  return block + shift;
}

// The process's cipher context with both tables built; it lives until the process ends.
inline CipherContext* shared_context() {
  static CipherContext* ctx = [] {
    CipherContext* c = GA04();
    FUZZ_CHECK(c != nullptr);
    FUZZ_CHECK(GA60(c) == 0);
    return c;
  }();
  return ctx;
}

// Encodes the n bytes in place in a block of exactly GC01(n) bytes and checks the text (no zero
// before its end, the marker, the terminating zero), then decodes it back to the same n bytes.
inline void check_b64_round_trip(const uint8_t* bytes, uint32_t n, uint32_t variant) {
  const int32_t size = GC01(n);
  FUZZ_CHECK(size > 0);
  uint8_t* text = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  FUZZ_CHECK(text != nullptr);
  memcpy(text, bytes, n);
  FUZZ_CHECK(GC02(text, n, variant) == size);
  FUZZ_CHECK(text[size - 2] == 'A' + n % 3u && text[size - 1] == 0);
  FUZZ_CHECK(memchr(text, 0, static_cast<size_t>(size) - 1) == nullptr);
  FUZZ_CHECK(GC03(text, variant) == static_cast<int32_t>(n));
  FUZZ_CHECK(memcmp(text, bytes, n) == 0);
  free(text);
}

}  // namespace fuzz_support

#endif
