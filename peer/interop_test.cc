// The library and the peer module against each other: B64 text and every envelope format.
#include "peer/tests/support/interop_support.h"

namespace peer_test {
namespace {

// Holds the library and the peer module to the same formats by letting each open what the other
// sealed. Most tests walk the sizes listed here: every length from 1 to 200, then a few large ones
// at or beside round values. AES and text envelopes must also match byte for byte when both sides
// seal the same payload under the same key and version. RSA envelopes are compared only after
// their first 128 bytes. The RSA tests add both private keys to the shared fixture and release
// them after each test.
std::vector<size_t> payload_sizes() {
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 200; ++n) sizes.push_back(n);
  for (size_t n : {255, 256, 4095, 65536, 1000001}) sizes.push_back(n);
  return sizes;
}

// Each envelope is opened by the peer and then sealed again by it under the same inputs. The byte
// comparison catches a difference that an opener would tolerate, which a round trip alone would
// not show.
TEST_F(Interop, AesEnvelopesSealedByTheLibraryOpenWithThePeer) {
  for (size_t n : payload_sizes()) {
    const Bytes payload = random_data(n, static_cast<uint32_t>(n));
    const Key16 key = key_of(static_cast<uint32_t>(n));
    for (int version : {1, 2}) {
      const Bytes lib = lib_aes_seal(version, key, payload);
      peer::Opened o;
      std::string err;
      ASSERT_TRUE(peer::aes_open(dep_, lib, &o, &err)) << "n " << n << ": " << err;
      ASSERT_EQ(o.version, version);
      ASSERT_EQ(o.session_key, key) << "n " << n;
      ASSERT_TRUE(o.payload == payload) << "n " << n;
      ASSERT_TRUE(o.padding_zero);
      Bytes mine;
      ASSERT_TRUE(peer::aes_seal(dep_, version, key, payload, &mine, &err)) << err;
      ASSERT_TRUE(mine == lib) << "n " << n << " version " << version;
    }
  }
}

// Only the version 1 envelope makes the full trip here. The version 2 form is covered by the test
// above, which compares the peer's bytes with the library's.
TEST_F(Interop, AesEnvelopesSealedByThePeerOpenWithTheLibrary) {
  for (size_t n : payload_sizes()) {
    const Bytes payload = random_data(n, static_cast<uint32_t>(n + 1));
    const Key16 key = key_of(static_cast<uint32_t>(n + 2));
    Bytes v1, v2;
    std::string err;
    ASSERT_TRUE(peer::aes_seal(dep_, 1, key, payload, &v1, &err)) << err;
    ASSERT_TRUE(peer::aes_seal(dep_, 2, key, payload, &v2, &err)) << err;
    const LibOpened o = lib_aes_open(v1);
    ASSERT_TRUE(o.ok) << "n " << n;
    ASSERT_EQ(o.key, key);
    ASSERT_TRUE(o.payload == payload);
    // The library opens version 1 only.
    ASSERT_FALSE(lib_aes_open(v2).ok);
  }
}

// The two directions use different versions on purpose: the library seals version 2 for the peer,
// but the peer must seal version 1 for the library to open it.
TEST_F(Interop, LargestAesEnvelope) {
  const Bytes payload = random_data(peer::kMaxPayload, 11);
  const Key16 key = key_of(12);
  const Bytes lib = lib_aes_seal(2, key, payload);
  // The largest payload, 16777215 bytes, rounds up to 16777216 in 16-byte blocks, and the envelope
  // is 20 bytes more than that.
  ASSERT_EQ(lib.size(), 16777236u);
  peer::Opened o;
  std::string err;
  ASSERT_TRUE(peer::aes_open(dep_, lib, &o, &err)) << err;
  EXPECT_EQ(o.version, 2);
  EXPECT_EQ(o.session_key, key);
  EXPECT_TRUE(o.payload == payload);
  Bytes mine;
  ASSERT_TRUE(peer::aes_seal(dep_, 1, key, payload, &mine, &err)) << err;
  const LibOpened back = lib_aes_open(mine);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.key, key);
  EXPECT_TRUE(back.payload == payload);
}

TEST_F(Interop, TextEnvelopesBothWays) {
  for (size_t n : payload_sizes()) {
    // Of the listed sizes this leaves out only 1000001; 65536 still runs.
    if (n > 70000) continue;
    const Bytes payload = random_data(n, static_cast<uint32_t>(n + 3));
    const Key16 key = key_of(static_cast<uint32_t>(n + 4));
    for (int version : {1, 2}) {
      const std::string lib = lib_text_seal(version, key, payload);
      peer::Opened o;
      std::string err;
      ASSERT_TRUE(peer::text_open(dep_, lib, &o, &err)) << "n " << n << ": " << err;
      ASSERT_EQ(o.version, version);
      ASSERT_EQ(o.session_key, key);
      ASSERT_TRUE(o.payload == payload);
      std::string mine;
      ASSERT_TRUE(peer::text_seal(dep_, version, key, payload, &mine, &err)) << err;
      ASSERT_EQ(mine, lib) << "n " << n << " version " << version;
      const LibOpened back = lib_text_open(mine);
      // A version 2 text that the library opened would fail here too, so its refusal is required
      // and not just tolerated.
      ASSERT_EQ(back.ok, version == 1) << "n " << n;
      if (back.ok) {
        ASSERT_EQ(back.key, key);
        ASSERT_TRUE(back.payload == payload);
      }
    }
  }
}

// B64 text of the codec itself, every variant the codec takes, both ways.
TEST_F(Interop, B64TextBothWays) {
  for (uint32_t variant : {0u, 1u, 37u, 64u, 0x12345u, 0xFFFFFFFFu}) {
    for (size_t n = 1; n <= 100; ++n) {
      const Bytes data = random_data(n, static_cast<uint32_t>(n * 7 + variant));
      // Four characters for each started group of three bytes, plus two: n = 1 and n = 3 both give
      // 6, n = 4 gives 10. The buffer has the size of the result from the start, because GA07
      // encodes in place over the data.
      const uint32_t size = static_cast<uint32_t>(4 * ((n + 2) / 3) + 2);
      LibBuffer buf(size);
      std::memcpy(buf.get(), data.data(), n);
      ASSERT_EQ(GA07(ctx_, buf.get(), static_cast<uint32_t>(n), variant),
                static_cast<int32_t>(size));
      // The returned size counts one byte more than the text that is compared, so n = 1 yields 5
      // characters here.
      const std::string lib(reinterpret_cast<const char*>(buf.get()), size - 1);
      std::string mine, err;
      ASSERT_TRUE(peer::b64_encode(dep_, data, variant, &mine, &err)) << err;
      ASSERT_EQ(mine, lib) << "n " << n << " variant " << variant;
      Bytes back;
      ASSERT_TRUE(peer::b64_decode(dep_, lib, variant, &back, &err)) << err;
      ASSERT_TRUE(back == data);
      // And the library decodes the peer's text.
      LibBuffer text(mine.size() + 1);
      // GA08 is passed no length, so the buffer has one byte beyond the text. It decodes in place,
      // and its result is the number of bytes now at the front.
      std::memcpy(text.get(), mine.data(), mine.size());
      ASSERT_EQ(GA08(ctx_, text.get(), variant), static_cast<int32_t>(n));
      ASSERT_TRUE(text.bytes(0, n) == data);
    }
  }
}

// The dev keys belong to the dev deployment only: these tests run as the dev-deployment entry
// and fail with any other deployment.
class RsaInterop : public Interop {
 protected:
  // A fatal failure in the base SetUp returns only from that function. The wrapper stops this one
  // as well, before the keys are loaded against a deployment that may not be ready.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Interop::SetUp());
    std::string err;
    seal_key_ = peer::load_private_key(std::string(TALVEX_DEV_DEPLOYMENT_DIR) + "/seal-key.pem",
                                       dep_, peer::KeyRole::kSeal, &err);
    open_key_ = peer::load_private_key(std::string(TALVEX_DEV_DEPLOYMENT_DIR) + "/open-key.pem",
                                       dep_, peer::KeyRole::kOpen, &err);
    ASSERT_TRUE(seal_key_ && open_key_) << "no private keys for this deployment: " << err;
  }
  // This runs even when SetUp failed, so either key may still be null here. The keys go before the
  // base fixture is taken down.
  void TearDown() override {
    peer::free_private_key(seal_key_);
    peer::free_private_key(open_key_);
    Interop::TearDown();
  }
  peer::PrivateKey* seal_key_ = nullptr;
  peer::PrivateKey* open_key_ = nullptr;
};

// What the library seals for the peer opens with the private sealing key, and the peer can make
// the same kind of envelope from the public seal_modulus alone. The opposite direction uses the
// opening key pair.
TEST_F(RsaInterop, EnvelopesSealedByTheLibraryOpenWithThePeer) {
  for (size_t n : payload_sizes()) {
    const Bytes payload = random_data(n, static_cast<uint32_t>(n + 5));
    const Key16 key = key_of(static_cast<uint32_t>(n + 6));
    const Bytes lib = lib_rsa_seal(key, payload);
    // Fixes the length before the ranges starting at byte 128 are compared below.
    ASSERT_EQ(lib.size(), peer::rsa_envelope_size(n));
    peer::Opened o;
    std::string err;
    ASSERT_TRUE(peer::rsa_open(*seal_key_, lib, &o, &err)) << "n " << n << ": " << err;
    ASSERT_EQ(o.session_key, key) << "n " << n;
    ASSERT_TRUE(o.payload == payload) << "n " << n;
    ASSERT_TRUE(o.padding_zero);
    // Past the RSA block the envelope is deterministic and matches the peer's.
    Bytes mine;
    ASSERT_TRUE(peer::rsa_seal_public(dep_.seal_modulus, key, payload, &mine, &err)) << err;
    ASSERT_TRUE(std::equal(lib.begin() + 128, lib.end(), mine.begin() + 128));
    // Sealed for the peer, so the devices' opener refuses it.
    ASSERT_FALSE(lib_rsa_open(lib).ok);
  }
}

// The peer seals with its private opening key. There is no byte comparison in this direction: the
// recovered key and payload are the proof.
TEST_F(RsaInterop, EnvelopesSealedByThePeerOpenWithTheLibrary) {
  for (size_t n : payload_sizes()) {
    const Bytes payload = random_data(n, static_cast<uint32_t>(n + 7));
    const Key16 key = key_of(static_cast<uint32_t>(n + 8));
    Bytes mine;
    std::string err;
    ASSERT_TRUE(peer::rsa_seal(*open_key_, key, payload, &mine, &err)) << err;
    const LibOpened o = lib_rsa_open(mine);
    ASSERT_TRUE(o.ok) << "n " << n;
    ASSERT_EQ(o.key, key) << "n " << n;
    ASSERT_TRUE(o.payload == payload) << "n " << n;
  }
}

}  // namespace
}  // namespace peer_test
