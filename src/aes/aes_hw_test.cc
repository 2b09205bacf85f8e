// Every AES path against the others, bit for bit (the instructions on 256-bit and 128-bit
// registers, the vector permutes, the tables), in place and from one buffer to another, every
// key expansion against the table-driven one of the cipher's definition, and which path
// GB02/GB03 take.
#include <gtest/gtest.h>

#include <algorithm>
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

typedef void (*BlockFn)(const AesContext*, uint8_t*, const uint8_t*, uint32_t);
typedef void (*ExpandFn)(AesContext*, const uint8_t*);

struct Path {
  const char* name;
  BlockFn encrypt, decrypt;
  ExpandFn expand;
};

// The paths this CPU can run (cpu_detect(), whatever the test switch says), the tables first.
std::vector<Path> PathsHere() {
  std::vector<Path> paths = {{"tables", talvex::aes_encrypt_table, talvex::aes_decrypt_table,
                              talvex::aes_key_expand_soft}};
#if TALVEX_AES_VPERM
  if (talvex_test::AccelAvailable(talvex::kCpuVector)) {
    paths.push_back({"vector permute", talvex::aes_encrypt_vperm, talvex::aes_decrypt_vperm,
                     talvex::aes_key_expand_vperm});
  }
#endif
#if TALVEX_AES_HW
  if (talvex_test::AccelAvailable(talvex::kCpuAes)) {
    paths.push_back({"instructions", talvex::aes_encrypt_hw, talvex::aes_decrypt_hw,
                     talvex::aes_key_expand_hw});
  }
#endif
#if TALVEX_AES_WIDE
  if (talvex_test::AccelAvailable(talvex::kCpuWide)) {
    paths.push_back({"instructions on 256-bit registers", talvex::aes_encrypt_wide,
                     talvex::aes_decrypt_wide, talvex::aes_key_expand_hw});
  }
#endif
  return paths;
}

// The key schedule as the cipher defines it, through the S-box, the round constants and GB09
// (the table lookups the library no longer makes on a key), into ctx.
void ReferenceExpand(AesContext* ctx, const uint8_t* key) {
  uint8_t rk[11][16];
  std::memcpy(rk[0], key, 16);
  for (int r = 1; r <= 10; ++r) {
    const uint8_t* p = rk[r - 1] + 12;
    const uint8_t t[4] = {static_cast<uint8_t>(ctx->sbox[p[1]] ^ ctx->rcon[r]), ctx->sbox[p[2]],
                          ctx->sbox[p[3]], ctx->sbox[p[0]]};
    for (int b = 0; b < 4; ++b) rk[r][b] = rk[r - 1][b] ^ t[b];
    for (int b = 4; b < 16; ++b) rk[r][b] = rk[r - 1][b] ^ rk[r][b - 4];
  }
  std::memcpy(ctx->encRoundKeys[0], rk[0], 16);
  std::memcpy(ctx->decRoundKeys[0], rk[0], 16);
  for (int r = 1; r <= 9; ++r) {
    GB09(ctx, ctx->decRoundKeys[r], rk[r]);
    GB11(ctx->encRoundKeys[r], rk[r]);
  }
  std::memcpy(ctx->encRoundKeys[10], rk[10], 16);
  std::memcpy(ctx->decRoundKeys[10], rk[10], 16);
}

TEST(AesPaths, RunTakesTheClaimedPath) {
  talvex_test::ExpectPathAsClaimed(talvex::kCpuAes);
  talvex_test::ExpectPathAsClaimed(talvex::kCpuVector);
  talvex_test::ExpectPathAsClaimed(talvex::kCpuWide);
}

// Every key expansion writes the reference's bytes into slots 0 to 10 of both areas, leaves
// slots 11 to 14 and the tables alone, and reads no table: a context whose tables are zero
// gets the same round keys. Random keys cover every S-box input many times over.
TEST(AesPaths, KeyExpansionsMatchTheDefinition) {
  auto ref = TablesContext();
  std::mt19937 rng(4242);
  std::vector<Bytes> keys = {Bytes(16, 0x00), Bytes(16, 0xff)};
  for (int i = 0; i < 2000; ++i) keys.push_back(talvex_test::Random(16, rng));
  for (const Path& path : PathsHere()) {
    SCOPED_TRACE(path.name);
    std::unique_ptr<AesContext> bare(new AesContext());
    for (const Bytes& key : keys) {
      ReferenceExpand(ref.get(), key.data());
      std::memset(bare.get(), 0x5a, sizeof(AesContext));
      const AesContext before = *bare;
      path.expand(bare.get(), key.data());
      ASSERT_EQ(0, std::memcmp(bare->encRoundKeys, ref->encRoundKeys, 11 * 16));
      ASSERT_EQ(0, std::memcmp(bare->decRoundKeys, ref->decRoundKeys, 11 * 16));
      ASSERT_EQ(0, std::memcmp(bare->encRoundKeys[11], before.encRoundKeys[11], 4 * 16));
      ASSERT_EQ(0, std::memcmp(bare->decRoundKeys[11], before.decRoundKeys[11], 4 * 16));
      ASSERT_EQ(0, std::memcmp(bare.get(), &before, offsetof(AesContext, encRoundKeys)));
      ASSERT_EQ(0, std::memcmp(bare->rcon, before.rcon, sizeof before.rcon));
    }
  }
}

// Encrypts, then decrypts, `data` (whole blocks) on every path, in place at byte offset
// `in_off` of an exactly sized heap block and from there into another at `out_off`, and compares
// every output with the tables' in place. Out of place, the source stays as it was and nothing
// before or after the output's blocks is written.
void ExpectPathsAgree(AesContext* ctx, const std::vector<Path>& paths, const Bytes& key,
                      const Bytes& data, size_t in_off, size_t out_off) {
  const uint32_t blocks = static_cast<uint32_t>(data.size() / 16);
  Bytes padded(in_off, 0xA5);
  padded.insert(padded.end(), data.begin(), data.end());
  HeapBuf want(padded);
  GB08(ctx, key.data());
  talvex::aes_encrypt_table(ctx, want.data() + in_off, want.data() + in_off, blocks);
  const Bytes cipher(want.data() + in_off, want.data() + in_off + data.size());
  const Bytes fresh(out_off + data.size(), 0x5A);
  Bytes want_out(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(out_off));
  want_out.insert(want_out.end(), cipher.begin(), cipher.end());
  Bytes plain_out(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(out_off));
  plain_out.insert(plain_out.end(), data.begin(), data.end());
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    if (&path != &paths[0]) {
      HeapBuf got(padded);
      path.encrypt(ctx, got.data() + in_off, got.data() + in_off, blocks);
      ASSERT_EQ(got.bytes(), want.bytes()) << "encryption in place, " << blocks << " blocks";
      HeapBuf back(want.bytes());
      path.decrypt(ctx, back.data() + in_off, back.data() + in_off, blocks);
      ASSERT_EQ(back.bytes(), padded) << "decryption in place, " << blocks << " blocks";
    }
    HeapBuf src(padded), dst(fresh);
    path.encrypt(ctx, dst.data() + out_off, src.data() + in_off, blocks);
    ASSERT_EQ(dst.bytes(), want_out) << "encryption out of place, " << blocks << " blocks";
    ASSERT_EQ(src.bytes(), padded) << "encryption out of place changed its source";
    HeapBuf csrc(want.bytes()), cdst(fresh);
    path.decrypt(ctx, cdst.data() + out_off, csrc.data() + in_off, blocks);
    ASSERT_EQ(cdst.bytes(), plain_out) << "decryption out of place, " << blocks << " blocks";
    ASSERT_EQ(csrc.bytes(), want.bytes()) << "decryption out of place changed its source";
  }
  talvex::aes_decrypt_table(ctx, want.data() + in_off, want.data() + in_off, blocks);
  ASSERT_EQ(want.bytes(), padded);
}

// Every block count of the byte lengths 0..300 (the groups of several blocks in flight and every
// remainder after them), random keys and data, at every offset from the heap's alignment of the
// source and of the destination (so every placement of a 32-byte register against them), and
// large buffers.
TEST(AesPaths, EveryPathMatchesTheTables) {
  const std::vector<Path> paths = PathsHere();
  if (paths.size() < 2) GTEST_SKIP() << "only the software path runs on this CPU";
  auto ctx = TablesContext();
  std::mt19937 rng(1312);
  for (size_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    const Bytes key = talvex_test::Random(16, rng);
    const Bytes data = talvex_test::Random((n + 15) / 16 * 16, rng);
    ExpectPathsAgree(ctx.get(), paths, key, data, n % 64, (n * 37 + 5) % 64);
  }
  for (size_t blocks : {4096u + 7u, 65536u + 31u}) {
    ExpectPathsAgree(ctx.get(), paths, talvex_test::Random(16, rng),
                     talvex_test::Random(16 * blocks, rng), 3, 40);
  }
}

// GB02/GB03 and their out-of-place forms through the dispatch: the tail of the last block is
// processed whole, bytes past it are left alone, and the result equals the table path's on any
// path this run takes.
TEST(AesPaths, BlockOperationsEqualTablePath) {
  auto ctx = TablesContext();
  std::mt19937 rng(77);
  for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 127u, 128u, 129u, 300u, 496u, 4099u}) {
    SCOPED_TRACE(n);
    const Bytes key = talvex_test::Random(16, rng);
    const uint32_t padded = (n + 15) / 16 * 16;
    Bytes data = talvex_test::Random(padded + 16, rng);  // 16 bytes past the last block
    Bytes want = data;
    GB08(ctx.get(), key.data());
    if (padded > 0) talvex::aes_encrypt_table(ctx.get(), want.data(), want.data(), padded / 16);
    HeapBuf got(data);
    GB02(ctx.get(), got.data(), n, key.data());
    ASSERT_EQ(got.bytes(), want);
    GB03(ctx.get(), got.data(), n, key.data());
    ASSERT_EQ(got.bytes(), data);
    const Bytes fresh(padded + 16, 0x3C);
    Bytes want_out = want;
    std::copy(fresh.begin() + padded, fresh.end(), want_out.begin() + padded);
    HeapBuf src(data), dst(fresh);
    talvex::aes_ecb_encrypt(ctx.get(), dst.data(), src.data(), n, key.data());
    ASSERT_EQ(dst.bytes(), want_out);
    ASSERT_EQ(src.bytes(), data);
    HeapBuf back(fresh);
    talvex::aes_ecb_decrypt(ctx.get(), back.data(), dst.data(), n, key.data());
    Bytes want_back = data;
    std::copy(fresh.begin() + padded, fresh.end(), want_back.begin() + padded);
    ASSERT_EQ(back.bytes(), want_back);
  }
}

}  // namespace
