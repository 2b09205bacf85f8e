// Decodes hostile B64 text. Input: one mode byte, then for odd modes a 4-byte variant, then the
// text. Even modes go through the guarded entry point GA08 with variant 0, odd ones through
// GC03 with the given variant. The text sits, zero-terminated at its first zero byte, in a heap
// block of exactly that size. A decoded result must be encodable again and decode back to the
// same bytes. At an address that is not a multiple of 4, GA08 refuses the text untouched and
// GC03 gives the same result as at an aligned one.
#include <vector>

#include "b64/b64.h"
#include "fuzz/fuzz_support.h"

namespace {

const int kPlaceholder = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool guarded = (data[0] & 1u) == 0;
  size_t skip = 1;
  uint32_t variant = 0;
  if (!guarded) {
    if (size < 5) return 0;
    variant = talvex_test::Load32(data + 1);
    skip = 5;
  }
  size_t textLen = 0;
  uint8_t* text = fuzz_support::text_copy(data + skip, size - skip, &textLen);
  const size_t shift = 1 + textLen % 3;
  uint8_t* odd = fuzz_support::unaligned_copy(text, textLen + 1, shift);
  int32_t oddResult = -1;
  if (guarded) {
    FUZZ_CHECK(GA08(&kPlaceholder, odd, 0) == -1);
    FUZZ_CHECK(memcmp(odd, text, textLen + 1) == 0);
  } else {
    oddResult = GC03(odd, variant);
  }
  const int32_t n = guarded ? GA08(&kPlaceholder, text, 0) : GC03(text, variant);
  if (!guarded) {
    FUZZ_CHECK(oddResult == n);
    FUZZ_CHECK(n < 0 || memcmp(odd, text, static_cast<size_t>(n)) == 0);
  }
  free(odd - shift);
  if (n >= 0) {
    // Every group of four symbols gives at most three bytes, and at least one group is needed.
    FUZZ_CHECK(n >= 1);
    FUZZ_CHECK(static_cast<size_t>(n) <= (textLen / 4) * 3);
    std::vector<uint8_t> decoded(text, text + n);
    fuzz_support::check_b64_round_trip(decoded.data(), static_cast<uint32_t>(n), variant);
  }
  free(text);
  return 0;
}
