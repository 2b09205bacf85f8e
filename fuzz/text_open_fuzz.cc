// Opens hostile text as a version 1 text envelope (GA16). The text sits, zero-terminated at its
// first zero byte, in a heap block of exactly that size. A text that opens must leave a plain
// form whose envelope size fits the decoded length, and sealing that plain form as text again
// (GA14) must open to the same plain form. The text at an address that is not a multiple of 4
// is refused without being touched.
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CipherContext* ctx = fuzz_support::shared_context();
  size_t textLen = 0;
  uint8_t* text = fuzz_support::text_copy(data, size, &textLen);
  const size_t shift = 1 + textLen % 3;
  uint8_t* odd = fuzz_support::unaligned_copy(text, textLen + 1, shift);
  FUZZ_CHECK(GA16(ctx, odd) == -1);
  FUZZ_CHECK(memcmp(odd, text, textLen + 1) == 0);
  free(odd - shift);
  if (GA16(ctx, text) == 0) {
    const uint32_t n = talvex_test::Load32(text);
    const int32_t envelopeSize = GA09(ctx, n);
    FUZZ_CHECK(envelopeSize >= 36);
    FUZZ_CHECK(static_cast<size_t>(envelopeSize) <= textLen);
    const std::vector<uint8_t> plain(text, text + envelopeSize);

    const int32_t textSize = GA13(ctx, n);
    FUZZ_CHECK(textSize > envelopeSize);
    uint8_t* again = static_cast<uint8_t*>(calloc(static_cast<size_t>(textSize), 1));
    FUZZ_CHECK(again != nullptr);
    memcpy(again, plain.data(), plain.size());
    FUZZ_CHECK(GA14(ctx, again, static_cast<uint32_t>(textSize)) == 0);
    FUZZ_CHECK(again[textSize - 1] == 0);
    FUZZ_CHECK(GA16(ctx, again) == 0);
    FUZZ_CHECK(memcmp(again, plain.data(), plain.size()) == 0);
    free(again);
  }
  free(text);
  return 0;
}
