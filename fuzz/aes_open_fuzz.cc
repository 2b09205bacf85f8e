// Opens hostile bytes as a version 1 AES envelope (GA12) in a heap block of exactly their size.
// An envelope that opens must record a length whose envelope size is the input's size, and
// sealing the opened plain form again (GA10) must give back the input bytes exactly. The same
// bytes at an address that is not a multiple of 4 are refused without being touched.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  CipherContext* ctx = fuzz_support::shared_context();
  const uint32_t size32 = static_cast<uint32_t>(size);
  const size_t shift = 1 + size % 3;
  uint8_t* odd = fuzz_support::unaligned_copy(data, size, shift);
  FUZZ_CHECK(GA12(ctx, odd, size32) == -1);
  FUZZ_CHECK(size == 0 || memcmp(odd, data, size) == 0);
  free(odd - shift);
  uint8_t* buf = fuzz_support::heap_copy(data, size);
  if (GA12(ctx, buf, size32) == 0) {
    const uint32_t n = talvex_test::Load32(buf);
    FUZZ_CHECK(n >= 1 && n <= 0xFFFFFFu);
    FUZZ_CHECK(GA09(ctx, n) == static_cast<int32_t>(size32));
    FUZZ_CHECK(GA10(ctx, buf, size32) == 0);
    FUZZ_CHECK(memcmp(buf, data, size) == 0);
  }
  free(buf);
  return 0;
}
