#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "envelope/envelope.h"

namespace {

// Every byte of the rounded block is zero and may be written (AddressSanitizer checks the
// latter against the real block size).
TEST(ZeroedBlock, SizeIsRoundedUpToFourAndZeroed) {
  struct Case {
    uint32_t n;
    uint32_t rounded;
  } cases[] = {{1, 4}, {3, 4}, {4, 4}, {5, 8}, {1021, 1024}, {1024, 1024}, {3052, 3052}};
  for (const Case& c : cases) {
    uint8_t* block = static_cast<uint8_t*>(GA67(c.n));
    ASSERT_NE(block, nullptr) << c.n;
    for (uint32_t i = 0; i < c.rounded; ++i) ASSERT_EQ(block[i], 0) << c.n << " at " << i;
    std::memset(block, 0xa5, c.rounded);
    void* slot = block;
    GA68(&slot);
    EXPECT_EQ(slot, nullptr);
  }
  // A count whose rounding would wrap is refused rather than turned into a tiny block.
  EXPECT_EQ(GA67(UINT32_MAX), nullptr);
  EXPECT_EQ(GA67(UINT32_MAX - 2), nullptr);
  void* slot = nullptr;
  GA68(&slot);
  EXPECT_EQ(slot, nullptr);
}

TEST(Context, CreatedEmptyAndReleasedWithItsTables) {
  CipherContext* fresh = GA04();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->crcTable, nullptr);
  EXPECT_EQ(fresh->aesContext, nullptr);
  GA05(fresh);  // only the record

  // With both tables present, all three blocks go (the leak checker sees any that stays).
  CipherContext* built = GA04();
  ASSERT_NE(built, nullptr);
  built->crcTable = static_cast<uint32_t*>(GA67(256 * 4));
  built->aesContext = static_cast<AesContext*>(GA67(sizeof(AesContext)));
  ASSERT_NE(built->crcTable, nullptr);
  ASSERT_NE(built->aesContext, nullptr);
  GA05(built);
}

TEST(AlignedBuffer, OffsetByteAndRefusals) {
  EXPECT_EQ(_aligned4_malloc(0), nullptr);
  EXPECT_EQ(_aligned4_malloc(UINT32_MAX), nullptr);
  EXPECT_EQ(_aligned4_malloc(UINT32_MAX - 3), nullptr);
  for (uint32_t len : {1u, 2u, 3u, 4u, 5u, 17u, 4096u}) {
    uint8_t* p = static_cast<uint8_t*>(_aligned4_malloc(len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    EXPECT_GE(p[-1], 1);
    EXPECT_LE(p[-1], 4);
    std::memset(p, 0x5a, len);  // all len bytes are usable
    _aligned4_free(p);          // the whole block goes back (leak checker)
  }
  _aligned4_free(nullptr);
}

TEST(ByteRoutines, FillAndCopyExactlyTheirCount) {
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8] = {0};
  GG24(a, 0x1ff, 0);
  GG25(b, a, 0);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(b[0], 0);
  GG24(a + 1, 0x1ff, 3);
  const uint8_t filled[8] = {1, 0xff, 0xff, 0xff, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(a, filled, 8), 0);
  GG25(b + 2, a, 5);
  const uint8_t copied[8] = {0, 0, 1, 0xff, 0xff, 0xff, 5, 0};
  EXPECT_EQ(std::memcmp(b, copied, 8), 0);
}

}  // namespace
