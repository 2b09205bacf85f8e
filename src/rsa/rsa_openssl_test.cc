// The RSA block operations against OpenSSL with the development key pairs.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "rsa/rsa.h"
#include "support/rsa_openssl_util.h"

using rsa_test::Bytes;

namespace {

// Checks the library's RSA block operations against OpenSSL in both directions, once per key name.
// The library side gets only the modulus bytes n, while OpenSSL uses the loaded key for the
// reference or the inverse operation. GoogleTest builds a new fixture for each test, so the fixed
// seed starts every test from the same rng sequence.
class RsaVsOpenSsl : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    key = rsa_test::load_key(TALVEX_DEV_DEPLOYMENT_DIR, std::string(GetParam()) + "-key.pem");
    // A fatal failure here keeps the test body from running without a key.
    ASSERT_TRUE(key);
    n = rsa_test::modulus_of(key.get());
  }
  rsa_test::Pkey key;
  Bytes n;
  std::mt19937 rng{4242u};
};

TEST_P(RsaVsOpenSsl, PublicOperationMatchesRawRsa) {
  for (int i = 0; i < 1000; ++i) {
    Bytes in(128);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    // Mostly full-size blocks below the modulus, some with leading zero bytes.
    in[0] = static_cast<uint8_t>(in[0] % n[0]);
    for (int z = 0; z < i % 7; ++z) in[z] = 0;
    uint8_t out[128];
    ASSERT_EQ(GF05(out, in.data(), 128, n.data()), 128);
    EXPECT_EQ(Bytes(out, out + 128), rsa_test::raw_public(key.get(), in)) << i;
  }
}

TEST_P(RsaVsOpenSsl, Type2BlocksDecryptWithThePrivateKey) {
  // 117 is the longest message: 128 bytes less 00, 02, the separator and at least 8 padding bytes.
  for (uint32_t len = 0; len <= 117; ++len) {
    Bytes msg(len);
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    uint8_t out[128];
    ASSERT_EQ(GF01(out, msg.data(), len, n.data()), 128);
    const Bytes c(out, out + 128);
    EXPECT_EQ(rsa_test::decrypt_type2(key.get(), c), msg) << len;
    // The raw block: 00 02, exactly 125 - len non-zero padding bytes, 00, the message.
    const Bytes block = rsa_test::raw_private(key.get(), c);
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    // The padding has no zero byte, so the first zero from index 2 on is the separator: index 127
    // for an empty message, 10 for 117 bytes.
    size_t sep = 2;
    while (sep < 128 && block[sep] != 0) ++sep;
    EXPECT_EQ(sep, 127u - len) << len;
  }
}

TEST_P(RsaVsOpenSsl, Type1BlocksOfOpenSslAreRecovered) {
  for (uint32_t len = 1; len <= 117; ++len) {
    Bytes msg(len);
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    // OpenSSL pads the message and applies the private key, so the public operation in GF06 must
    // uncover it again.
    const Bytes in = rsa_test::sign_type1(key.get(), msg);
    ASSERT_EQ(in.size(), 128u);
    uint8_t out[117];
    ASSERT_EQ(GF06(out, in.data(), 128, n.data()), static_cast<int32_t>(len));
    EXPECT_EQ(Bytes(out, out + len), msg);
  }
}

TEST_P(RsaVsOpenSsl, MalformedType1BlocksAreRefused) {
  for (const rsa_test::Type1Case& c : rsa_test::type1_cases(rng)) {
    const Bytes in = rsa_test::raw_private(key.get(), c.block);
    ASSERT_EQ(in.size(), 128u) << c.name;
    // Exactly 117 bytes of room: a longer write shows under AddressSanitizer.
    std::vector<uint8_t> out(117, 0xEE);
    EXPECT_EQ(GF06(out.data(), in.data(), 128, n.data()), c.result) << c.name;
    if (c.result > 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + c.result),
                Bytes(c.block.end() - c.result, c.block.end()));
    } else {
      // A refused block must leave the whole buffer at its fill value.
      EXPECT_EQ(out, Bytes(117, 0xEE)) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DevKeys, RsaVsOpenSsl, ::testing::Values("seal", "open"));

}  // namespace
