// The peer's block cipher and CRC lanes (the library's primitives) against independent oracles
// (the textbook cipher, libcrypto, zlib), and hexadecimal text.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "peer/cipher.h"
#include "peer/peer.h"
#include "peer/tests/support/test_support.h"
#include "peer/tests/support/textbook_aes.h"
#include "support/accel_paths.h"

namespace {

using peer::Bytes;
using peer::Key16;
using peer_test::hex;
using peer_test::key_of;
using peer_test::random_data;

TEST(PeerAes, VectorsInBothPlacements) {
  struct Case {
    const char *key, *plain, *cipher;
    peer_test::Placement placement;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a", peer_test::Placement::kColumns},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32", peer_test::Placement::kColumns},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "e1d227ab688d61bbb44cec6257a9632b", peer_test::Placement::kRows},
      {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "19c4b0e637600bb4c02a4524c1d680a1", peer_test::Placement::kRows},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "b822fe476f13f2ca8211ed45e3375882", peer_test::Placement::kRows},
  };
  for (const Case& c : cases) {
    Bytes key = hex(c.key), plain = hex(c.plain), out(16);
    peer_test::aes_encrypt_block(key.data(), plain.data(), out.data(), c.placement);
    EXPECT_EQ(peer::to_hex(out), c.cipher) << c.key << " " << c.plain;
    peer_test::aes_decrypt_block(key.data(), out.data(), out.data(), c.placement);
    EXPECT_EQ(peer::to_hex(out), c.plain);
  }
}

// In column placement the textbook cipher is standard AES-128: compare with libcrypto.
TEST(PeerAes, ColumnPlacementIsStandardAes) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (uint32_t i = 0; i < 64; ++i) {
    Bytes key = random_data(16, i), plain = random_data(16, 1000 + i), want(32), got(16);
    int len = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, want.data(), &len, plain.data(), 16), 1);
    ASSERT_EQ(len, 16);
    peer_test::aes_encrypt_block(key.data(), plain.data(), got.data(),
                                 peer_test::Placement::kColumns);
    EXPECT_EQ(peer::to_hex(got), peer::to_hex(want.data(), 16));
    peer_test::aes_decrypt_block(key.data(), got.data(), got.data(),
                                 peer_test::Placement::kColumns);
    EXPECT_EQ(got, plain);
  }
  EVP_CIPHER_CTX_free(ctx);
}

TEST(PeerAes, EcbIsBlockwiseAndInverts) {
  Key16 key = key_of(7);
  Bytes data = random_data(48, 8);
  std::copy(data.begin(), data.begin() + 16, data.begin() + 32);  // blocks 0 and 2 equal
  Bytes enc = data;
  peer::aes_ecb_encrypt(key, enc.data(), enc.size());
  EXPECT_TRUE(std::equal(enc.begin(), enc.begin() + 16, enc.begin() + 32));
  Bytes one(data.begin() + 16, data.begin() + 32);
  peer_test::aes_encrypt_block(key.data(), one.data(), one.data(), peer_test::Placement::kRows);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), enc.begin() + 16));
  peer::aes_ecb_decrypt(key, enc.data(), enc.size());
  EXPECT_EQ(enc, data);
}

// The envelopes' ECB is the library's cipher, on the path this run claims (the CPU's AES
// instructions on 256-bit or 128-bit registers, or the software path when the run forces it): it
// must equal the textbook rounds block by block, in both directions, in place and out of place,
// for every number of blocks up to two of the 256-bit path's 16-block steps and around 16 and
// 32 KiB.
TEST(PeerAes, EcbEqualsTextbookRounds) {
  talvex_test::ExpectPathAsClaimed(talvex::kCpuAes);
  talvex_test::ExpectPathAsClaimed(talvex::kCpuWide);
  std::vector<size_t> sizes;
  for (size_t blocks = 0; blocks <= 33; ++blocks) sizes.push_back(16 * blocks);
  for (size_t around : {size_t{16384}, size_t{32768}}) {
    for (size_t s : {around - 16, around, around + 16}) sizes.push_back(s);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    const size_t size = sizes[i];
    const Key16 key = key_of(static_cast<uint32_t>(i));
    const Bytes data = random_data(size, 500 + static_cast<uint32_t>(i));
    Bytes want(size), enc = data, dec(size);
    for (size_t b = 0; b < size; b += 16) {
      peer_test::aes_encrypt_block(key.data(), &data[b], &want[b], peer_test::Placement::kRows);
    }
    peer::aes_ecb_encrypt(key, enc.data(), size);
    ASSERT_EQ(peer::to_hex(enc), peer::to_hex(want)) << size;
    peer::aes_ecb_decrypt(key, enc.data(), dec.data(), size);
    ASSERT_EQ(dec, data) << size;
    peer::aes_ecb_decrypt(key, enc.data(), size);  // in place
    ASSERT_EQ(enc, data) << size;
  }
}

// Many threads at once, each with keys and data of its own, get what one thread gets: the
// cipher's work area is per call, and nothing of one call reaches another.
TEST(PeerAes, ThreadsShareNothing) {
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<Bytes> want(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    want[t] = random_data(16 * (1 + t), 900 + t);
    peer::aes_ecb_encrypt(key_of(t), want[t].data(), want[t].size());
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        Bytes b = random_data(16 * (1 + t), 900 + t);
        peer::aes_ecb_encrypt(key_of(t), b.data(), b.size());
        wrong[t] += b != want[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

// More work areas held at once than are kept for reuse: the rest are the holders' own, and every
// one computes as the textbook does.
TEST(PeerAes, MoreCiphersAtOnceThanKept) {
  std::vector<std::unique_ptr<peer::detail::Cipher>> held;
  for (uint32_t i = 0; i < 100; ++i) {
    held.push_back(std::make_unique<peer::detail::Cipher>());
    const Key16 key = key_of(i);
    Bytes block = random_data(16, 3000 + i), want(16);
    peer_test::aes_encrypt_block(key.data(), block.data(), want.data(),
                                 peer_test::Placement::kRows);
    held.back()->encrypt(key, block.data(), 16);
    ASSERT_EQ(block, want) << i;
  }
}

// ---- CRC lanes ----

TEST(PeerCrc, CheckValues) {
  struct Case {
    std::string text;
    std::array<uint32_t, 4> lanes;
  } cases[] = {
      {"", {0, 0, 0, 0}},
      {"abc", {0xE8B7BE43, 0x71BEEFF9, 0x06B9DF6F, 0x00000000}},
      {"123456789", {0x27DC1C0B, 0x6313D317, 0x0D0FD2C0, 0xD2F15996}},
  };
  for (const Case& c : cases) {
    auto got = peer::crc_lanes(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(got, c.lanes) << c.text;
  }
}

// Every length around the steps of the table and instruction paths (4, 16 and 64 bytes),
// against zlib over each lane gathered by hand, on the path this run claims.
TEST(PeerCrc, LanesEqualZlibPerLane) {
  talvex_test::ExpectPathAsClaimed(talvex::kCpuCrc);
  for (size_t n = 0; n <= 300; ++n) {
    const Bytes data = random_data(n, static_cast<uint32_t>(n));
    std::array<uint32_t, 4> want{};
    for (size_t k = 0; k < 4; ++k) {
      Bytes lane;
      for (size_t i = k; i < n; i += 4) lane.push_back(data[i]);
      want[k] = static_cast<uint32_t>(crc32(0, lane.data(), static_cast<uInt>(lane.size())));
    }
    EXPECT_EQ(peer::crc_lanes(data.data(), n), want) << n;
  }
}

// ---- Hexadecimal text ----

TEST(PeerHex, Parse) {
  Bytes b;
  EXPECT_TRUE(peer::from_hex("00 Ff\n1a", &b));
  EXPECT_EQ(b, (Bytes{0x00, 0xff, 0x1a}));
  EXPECT_FALSE(peer::from_hex("abc", &b));
  EXPECT_FALSE(peer::from_hex("zz", &b));
}

}  // namespace
