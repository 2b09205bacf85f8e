// Test support: the library's envelope operations driven the way its natives drive them
// (aligned work buffer, header fields written before sealing), with the results as byte strings.
#ifndef TALVEX_PEER_TESTS_SUPPORT_INTEROP_SUPPORT_H
#define TALVEX_PEER_TESTS_SUPPORT_INTEROP_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "b64/b64.h"
#include "envelope/envelope.h"
#include "peer/peer.h"
#include "peer/tests/support/lib_buffer.h"
#include "peer/tests/support/test_support.h"

namespace peer_test {

// What the library's opener left: n, the session key and the payload.
struct LibOpened {
  bool ok = false;
  Key16 key{};
  Bytes payload;
};

// The deployment the library was configured with.
inline peer::Deployment library_deployment() {
  peer::Deployment d;
  std::string err;
  EXPECT_TRUE(peer::load_deployment(TALVEX_LIBRARY_DEPLOYMENT, &d, &err)) << err;
  return d;
}

// Fixture holding one library context and the library's deployment as the peer reads it.
class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = GA04();
    ASSERT_NE(ctx_, nullptr);
    dep_ = library_deployment();
  }
  void TearDown() override { GA05(ctx_); }

  // AES envelope sealed by the library, version 1 or 2.
  Bytes lib_aes_seal(int version, const Key16& key, const Bytes& payload) {
    const int32_t s = GA09(ctx_, static_cast<uint32_t>(payload.size()));
    EXPECT_GT(s, 0);
    if (s <= 0) return {};
    LibBuffer buf(static_cast<size_t>(s));
    put_le32(buf.get(), static_cast<uint32_t>(payload.size()));
    std::memcpy(buf.get() + 4, key.data(), 16);
    std::memcpy(buf.get() + 20, payload.data(), payload.size());
    int32_t r = version == 1 ? GA10(ctx_, buf.get(), static_cast<uint32_t>(s))
                             : GA11(ctx_, buf.get(), static_cast<uint32_t>(s));
    EXPECT_EQ(r, 0);
    return buf.bytes(0, static_cast<size_t>(s));
  }

  LibOpened lib_aes_open(const Bytes& envelope) {
    LibBuffer buf(envelope.size());
    std::memcpy(buf.get(), envelope.data(), envelope.size());
    LibOpened o;
    o.ok = GA12(ctx_, buf.get(), static_cast<uint32_t>(envelope.size())) == 0;
    if (o.ok) {
      const uint32_t n = get_le32(buf.get());
      std::memcpy(o.key.data(), buf.get() + 4, 16);
      o.payload = buf.bytes(20, n);
    }
    return o;
  }

  // Text envelope sealed by the library: the text without its zero byte.
  std::string lib_text_seal(int version, const Key16& key, const Bytes& payload) {
    const int32_t t = GA13(ctx_, static_cast<uint32_t>(payload.size()));
    EXPECT_GT(t, 0);
    if (t <= 0) return {};
    LibBuffer buf(static_cast<size_t>(t));
    put_le32(buf.get(), static_cast<uint32_t>(payload.size()));
    std::memcpy(buf.get() + 4, key.data(), 16);
    std::memcpy(buf.get() + 20, payload.data(), payload.size());
    int32_t r = version == 1 ? GA14(ctx_, buf.get(), static_cast<uint32_t>(t))
                             : GA15(ctx_, buf.get(), static_cast<uint32_t>(t));
    EXPECT_EQ(r, 0);
    return std::string(reinterpret_cast<const char*>(buf.get()), static_cast<size_t>(t) - 1);
  }

  LibOpened lib_text_open(const std::string& text) {
    LibBuffer buf(text.size() + 1);
    std::memcpy(buf.get(), text.data(), text.size());
    LibOpened o;
    o.ok = GA16(ctx_, buf.get()) == 0;
    if (o.ok) {
      const uint32_t n = get_le32(buf.get());
      std::memcpy(o.key.data(), buf.get() + 4, 16);
      o.payload = buf.bytes(20, n);
    }
    return o;
  }

  // RSA envelope sealed by the library for the sealing modulus.
  Bytes lib_rsa_seal(const Key16& key, const Bytes& payload) {
    const int32_t r = GA17(ctx_, static_cast<uint32_t>(payload.size()));
    EXPECT_GT(r, 0);
    if (r <= 0) return {};
    LibBuffer buf(static_cast<size_t>(r));
    put_le32(buf.get(), static_cast<uint32_t>(payload.size()));
    std::memcpy(buf.get() + 16, key.data(), 16);
    std::memcpy(buf.get() + 32, payload.data(), payload.size());
    EXPECT_EQ(GA18(ctx_, buf.get(), static_cast<uint32_t>(r)), 0);
    return buf.bytes(0, static_cast<size_t>(r));
  }

  // RSA envelope opened by the library with the opening modulus.
  LibOpened lib_rsa_open(const Bytes& envelope) {
    LibBuffer buf(envelope.size());
    std::memcpy(buf.get(), envelope.data(), envelope.size());
    LibOpened o;
    o.ok = GA20(ctx_, buf.get(), static_cast<uint32_t>(envelope.size())) == 0;
    if (o.ok) {
      const uint32_t n = get_le32(buf.get());
      EXPECT_EQ(get_le32(buf.get() + 12), n);
      std::memcpy(o.key.data(), buf.get() + 16, 16);
      o.payload = buf.bytes(32, n);
    }
    return o;
  }

  CipherContext* ctx_ = nullptr;
  peer::Deployment dep_;
};

}  // namespace peer_test

#endif
