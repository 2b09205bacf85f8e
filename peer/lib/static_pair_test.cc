// The static peer library and the device library's static core in one program, both linked
// whole (--whole-archive): the link succeeds only if they define no global name in common, and
// each side opens what the other sealed.
#include <gtest/gtest.h>
#include <talvex_peer.h>

#include <cstring>
#include <vector>

#include "envelope/envelope.h"
#include "peer/tests/support/lib_buffer.h"
#include "peer/tests/support/test_support.h"

namespace {

using peer_test::LibBuffer;

// Round-trips AES envelopes between a talvex_peer handle and a device-side CipherContext. SetUp
// builds both sides and TearDown releases them, so no state passes from one test to another. For
// each payload size the device seals and the peer opens, in both versions; then the peer seals and
// the device opens. The handle is given a deployment but no private key, which is enough because
// only the AES calls are used.
class StaticPair : public ::testing::Test {
 protected:
  void SetUp() override {
    talvex_peer_config config = {};
    config.deployment_file = TALVEX_LIBRARY_DEPLOYMENT;
    talvex_peer_error error;
    ASSERT_EQ(talvex_peer_new(&config, &peer_, &error), TALVEX_PEER_OK) << error.message;
    ctx_ = GA04();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    talvex_peer_free(peer_);
    GA05(ctx_);
  }
  // The cast keeps the low byte: the values run 11, 48, 85 and so on, and at i = 7 the sum 270
  // becomes 14.
  static std::vector<uint8_t> payload(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 37 + 11);
    return p;
  }
  talvex_peer* peer_ = nullptr;
  CipherContext* ctx_ = nullptr;
};

TEST_F(StaticPair, EachSideOpensWhatTheOtherSealed) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const size_t n : {1u, 16u, 17u, 1000u}) {
    const std::vector<uint8_t> p = payload(n);
    for (const int version : {1, 2}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, version " << version);
      // The device seals; the peer opens.
      const int32_t size = GA09(ctx_, static_cast<uint32_t>(n));
      ASSERT_GT(size, 0);
      LibBuffer buf(static_cast<size_t>(size));
      ASSERT_NE(buf.get(), nullptr);
      // The device seals in place, so the plain fields go where the envelope will be: length in
      // bytes 0 to 3, session key in 4 to 19, payload from 20.
      peer_test::put_le32(buf.get(), static_cast<uint32_t>(n));
      std::memcpy(buf.get() + 4, key, 16);
      std::memcpy(buf.get() + 20, p.data(), n);
      ASSERT_EQ(version == 1 ? GA10(ctx_, buf.get(), static_cast<uint32_t>(size))
                             : GA11(ctx_, buf.get(), static_cast<uint32_t>(size)),
                0);
      // As large as the whole envelope, so the capacity cannot be what makes the opening fail.
      std::vector<uint8_t> out(static_cast<size_t>(size));
      size_t out_len = 0;
      talvex_peer_info info;
      talvex_peer_error error;
      ASSERT_EQ(talvex_peer_open_aes(peer_, buf.get(), static_cast<size_t>(size), 0, out.data(),
                                     out.size(), &out_len, &info, &error),
                TALVEX_PEER_OK)
          << error.message;
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + out_len), p);
      EXPECT_EQ(info.version, version);
      EXPECT_EQ(std::memcmp(info.session_key, key, 16), 0);
    }
    // The peer seals; the device opens (version 1, the one devices open).
    const size_t cap = talvex_peer_sealed_size(TALVEX_PEER_AES, n);
    LibBuffer env(cap);
    ASSERT_NE(env.get(), nullptr);
    size_t env_len = 0;
    talvex_peer_error error;
    ASSERT_EQ(talvex_peer_seal_aes(peer_, 1, p.data(), n, env.get(), cap, &env_len, &error),
              TALVEX_PEER_OK)
        << error.message;
    // Opens in place: the payload is then read back from offset 20 of the same buffer.
    ASSERT_EQ(GA12(ctx_, env.get(), static_cast<uint32_t>(env_len)), 0);
    EXPECT_EQ(env.bytes(20, n), p);
  }
}

}  // namespace
