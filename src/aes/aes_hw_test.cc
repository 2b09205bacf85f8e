// The AES instruction paths against the table paths, bit for bit, and which path GB02/GB03 take.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aes/aes.h"
#include "aes/aes_internal.h"
#include "support/accel_paths.h"
#include "support/test_support.h"

namespace {

using talvex_test::Bytes;
using talvex_test::HeapBuf;

std::unique_ptr<AesContext> TablesContext() {
  std::unique_ptr<AesContext> ctx(new AesContext());
  std::memset(ctx.get(), 0, sizeof(AesContext));
  GB01(ctx.get());
  return ctx;
}

#if TALVEX_AES_HW
// Encrypts, then decrypts, `data` (whole blocks) on both paths at byte offset `offset` of an
// exactly sized heap block, and compares every output.
void ExpectPathsAgree(AesContext* ctx, const Bytes& key, const Bytes& data, size_t offset) {
  const uint32_t blocks = static_cast<uint32_t>(data.size() / 16);
  Bytes padded(offset, 0xA5);
  padded.insert(padded.end(), data.begin(), data.end());
  HeapBuf table(padded), hw(padded);
  GB08(ctx, key.data());
  talvex::aes_encrypt_table(ctx, table.data() + offset, blocks);
  talvex::aes_encrypt_hw(ctx, hw.data() + offset, blocks);
  ASSERT_EQ(hw.bytes(), table.bytes()) << "encryption, " << blocks << " blocks";
  talvex::aes_decrypt_table(ctx, table.data() + offset, blocks);
  talvex::aes_decrypt_hw(ctx, hw.data() + offset, blocks);
  ASSERT_EQ(hw.bytes(), table.bytes()) << "decryption, " << blocks << " blocks";
  ASSERT_EQ(Bytes(hw.data() + offset, hw.data() + hw.size), data);
}
#endif

TEST(AesPaths, RunTakesTheClaimedPath) { talvex_test::ExpectPathAsClaimed(talvex::kCpuAes); }

// Every block count of the byte lengths 0..300 (the groups of several blocks in flight and every
// remainder after them), random keys and data, aligned and unaligned, and large buffers.
TEST(AesPaths, InstructionsMatchTables) {
#if TALVEX_AES_HW
  if (!talvex_test::AccelAvailable(talvex::kCpuAes)) GTEST_SKIP() << "no AES instructions here";
  auto ctx = TablesContext();
  std::mt19937 rng(1312);
  for (size_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    const Bytes key = talvex_test::Random(16, rng);
    const Bytes data = talvex_test::Random((n + 15) / 16 * 16, rng);
    ExpectPathsAgree(ctx.get(), key, data, n % 4);
  }
  for (size_t blocks : {4096u + 7u, 65536u + 3u}) {
    ExpectPathsAgree(ctx.get(), talvex_test::Random(16, rng), talvex_test::Random(16 * blocks, rng),
                     0);
  }
#else
  GTEST_SKIP() << "this build has no AES instruction path";
#endif
}

// GB02/GB03 through the dispatch: the tail of the last block is processed whole, bytes past it
// are left alone, and the result equals the table path's on any path this run takes.
TEST(AesPaths, BlockOperationsEqualTablePath) {
  auto ctx = TablesContext();
  std::mt19937 rng(77);
  for (uint32_t n : {1u, 15u, 16u, 17u, 127u, 128u, 129u, 300u, 4099u}) {
    SCOPED_TRACE(n);
    const Bytes key = talvex_test::Random(16, rng);
    const uint32_t padded = (n + 15) / 16 * 16;
    Bytes data = talvex_test::Random(padded + 16, rng);  // 16 bytes past the last block
    Bytes want = data;
    GB08(ctx.get(), key.data());
    talvex::aes_encrypt_table(ctx.get(), want.data(), padded / 16);
    HeapBuf got(data);
    GB02(ctx.get(), got.data(), n, key.data());
    ASSERT_EQ(got.bytes(), want);
    GB03(ctx.get(), got.data(), n, key.data());
    ASSERT_EQ(got.bytes(), data);
  }
}

}  // namespace
