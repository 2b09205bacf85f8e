// RSA envelope tests. Built twice: on every target with the private operation done by the
// library's own arithmetic (private exponents from the vector file), and on hosts with OpenSSL
// doing it from the development PEM keys (TALVEX_TEST_WITH_OPENSSL), so that the envelopes
// are checked against an independent RSA implementation too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aes/aes.h"
#include "envelope/envelope.h"
#include "envelope/envelope_internal.h"
#include "support/test_support.h"
#include "support/vector_file.h"

#ifdef TALVEX_TEST_WITH_OPENSSL
#include "support/rsa_openssl_util.h"
#else
#include "support/rsa_test_keys.h"
#endif

namespace {

using talvex_test::Bytes;
using talvex_test::Crc32;
using talvex_test::Ctx;
using talvex_test::HeapBuf;
using talvex_test::Hex;
using talvex_test::Load32;
using talvex_test::Random;
using talvex_test::Store32;

// The development private keys, with which the tests play the peer. They fit the library only
// when it is built with the development deployment.
#ifdef TALVEX_TEST_WITH_OPENSSL
struct DevKeys {
  rsa_test::Pkey seal, open;
  // Reads both PEM keys; a missing or unreadable one is a fatal failure.
  void Load() {
    seal = rsa_test::load_key(TALVEX_DEV_DEPLOYMENT_DIR, "seal-key.pem");
    open = rsa_test::load_key(TALVEX_DEV_DEPLOYMENT_DIR, "open-key.pem");
    ASSERT_NE(seal, nullptr) << "seal-key.pem";
    ASSERT_NE(open, nullptr) << "open-key.pem";
  }
  EVP_PKEY* get(const std::string& which) const {
    return which == "seal" ? seal.get() : open.get();
  }
  // Empty when OpenSSL refuses the block.
  Bytes private_op(const std::string& which, const uint8_t* block) const {
    return rsa_test::raw_private(get(which), Bytes(block, block + 128));
  }
  Bytes modulus(const std::string& which) const { return rsa_test::modulus_of(get(which)); }
};
// Every payload length from 1 to 200.
std::vector<uint32_t> payload_lengths() {
  std::vector<uint32_t> v;
  for (uint32_t n = 1; n <= 200; ++n) v.push_back(n);
  v.push_back(100003);
  return v;
}
#else
struct DevKeys {
  rsa_keys::Vectors vectors;
  // Reads both key pairs from the vector file; a failed read is a fatal failure.
  void Load() { ASSERT_NO_FATAL_FAILURE(rsa_keys::ReadVectors(&vectors)); }
  Bytes private_op(const std::string& which, const uint8_t* block) const {
    return rsa_keys::private_op(vectors.keys.at(which), block);
  }
  Bytes modulus(const std::string& which) const { return vectors.keys.at(which).n; }
};
// The private operation is slow under emulation: the lengths around every boundary.
std::vector<uint32_t> payload_lengths() {
  return {1, 2, 3, 4, 5, 15, 16, 17, 79, 80, 81, 95, 96, 97, 111, 112, 113, 128, 129, 200, 100003};
}
#endif

uint32_t envelope_size(uint32_t n) {
  const uint32_t r = (n + 15) / 16 * 16 + 32;
  return r < 128 ? 128 : r;
}

// XORs lane k of the plaintext at offset 32 into the word at 28 - 4k.
void reverse_mix(uint8_t* buf, uint32_t n) {
  for (uint32_t k = 0; k < 4; ++k) {
    uint8_t* w = buf + 28 - 4 * k;
    Store32(w, Load32(w) ^ Crc32(buf + 32, n, k, 4));
  }
}

struct Plain {
  Bytes key, text;
};

// The key is drawn first, then the text.
Plain random_plain(std::mt19937& rng, uint32_t n) { return Plain{Random(16, rng), Random(n, rng)}; }

// The plain form of the envelope; bytes 4..15 hold noise.
Bytes plain_form(const Plain& p) {
  const uint32_t n = static_cast<uint32_t>(p.text.size());
  Bytes b(envelope_size(n), 0);
  Store32(b.data(), n);
  for (int i = 4; i < 16; ++i) b[i] = static_cast<uint8_t>(0x30 + i);
  std::memcpy(b.data() + 16, p.key.data(), 16);
  std::memcpy(b.data() + 32, p.text.data(), n);
  return b;
}

class RsaEnvelope : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.reset(GA04());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(GA60(ctx.get()), 0);
  }
  Ctx ctx;
  std::mt19937 rng{99u};
};

// The tests that play the peer, with the development private keys. Every helper stops at its
// first failed check (a fatal failure); callers wrap it in ASSERT_NO_FATAL_FAILURE.
class RsaEnvelopeDevKeys : public RsaEnvelope {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RsaEnvelope::SetUp());
    ASSERT_NO_FATAL_FAILURE(keys.Load());
    ASSERT_TRUE(Bytes(GA80, GA80 + 128) == keys.modulus("seal") &&
                Bytes(ga82, ga82 + 128) == keys.modulus("open"))
        << "the library was built with another deployment than the development one";
  }
  // *out: a type 1 block with `padding` random non-zero bytes (none 0xFF) around the message,
  // put through the private operation of the opening key: what the peer sends.
  void type1(const uint8_t* message, uint32_t padding, uint32_t len, Bytes* out) {
    Bytes block(128);
    block[0] = 0x00;
    block[1] = 0x01;
    for (uint32_t i = 0; i < padding; ++i) block[2 + i] = static_cast<uint8_t>(1 + rng() % 254);
    block[2 + padding] = 0x00;
    std::memcpy(block.data() + 3 + padding, message, len);
    *out = keys.private_op("open", block.data());
    ASSERT_EQ(out->size(), 128u) << "private operation failed";
  }
  // *out: the peer's seal: reverse CRC mix, AES under the mixed key, the 116 bytes at offset 12
  // as a type 1 block with 9 padding bytes.
  void peer_seal(const Plain& p, Bytes* out) {
    Bytes b = plain_form(p);
    const uint32_t n = static_cast<uint32_t>(p.text.size());
    Store32(b.data() + 12, n);
    reverse_mix(b.data(), n);
    GB02(ctx->aesContext, b.data() + 32, n, b.data() + 16);
    Bytes c;
    ASSERT_NO_FATAL_FAILURE(type1(b.data() + 12, 9, 116, &c));
    std::memcpy(b.data(), c.data(), 128);
    *out = b;
  }
  // *out: the peer's open of what GA18 sealed, in plain form, after checking the type 2 block
  // and the length it carries against the envelope's size.
  void peer_open(const Bytes& sealed, Bytes* out) {
    ASSERT_GE(sealed.size(), 128u);
    const Bytes block = keys.private_op("seal", sealed.data());
    ASSERT_EQ(block.size(), 128u) << "private operation failed";
    ASSERT_EQ(block[0], 0x00);
    ASSERT_EQ(block[1], 0x02);
    for (int i = 2; i < 11; ++i) ASSERT_NE(block[i], 0x00) << i;
    ASSERT_EQ(block[11], 0x00);
    Bytes b = sealed;
    std::copy(block.begin() + 12, block.end(), b.begin() + 12);
    const uint32_t n = Load32(b.data() + 12);
    ASSERT_LE(n, sealed.size());
    ASSERT_EQ(envelope_size(n), sealed.size()) << "n=" << n;
    // Past the ciphertext the message carries plain zero bytes.
    for (uint32_t i = 32 + (n + 15) / 16 * 16; i < 128; ++i)
      EXPECT_EQ(b[i], 0) << "n=" << n << " i=" << i;
    GB03(ctx->aesContext, b.data() + 32, n, b.data() + 16);
    Store32(b.data(), n);
    reverse_mix(b.data(), n);
    *out = b;
  }
  DevKeys keys;
};

TEST_F(RsaEnvelope, Size) {
  const struct {
    uint32_t n;
    int32_t r;
  } cases[] = {{1, 128},   {80, 128},       {81, 128},
               {96, 128},  {97, 144},       {112, 144},
               {113, 160}, {128, 160},      {0xFFFFFF, 16777248},
               {0, -1},    {0x1000000, -1}, {0xFFFFFFFFu, -1}};
  for (const auto& c : cases) EXPECT_EQ(GA17(ctx.get(), c.n), c.r) << c.n;
  EXPECT_EQ(GA17(nullptr, 16), -1);
}

TEST_F(RsaEnvelope, CrcLanesGoInReverseOrder) {
  for (uint32_t n : {1u, 7u}) {
    Bytes b = plain_form(random_plain(rng, n));
    const Bytes before = b;
    GA64(ctx.get(), b.data());
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t off = 28 - 4 * k;
      EXPECT_EQ(Load32(b.data() + off),
                Load32(before.data() + off) ^ Crc32(before.data() + 32, n, k, 4))
          << "n=" << n << " lane " << k;
    }
    if (n == 1) {
      EXPECT_EQ(Bytes(b.begin(), b.begin() + 28), Bytes(before.begin(), before.begin() + 28));
    }
  }
}

TEST_F(RsaEnvelope, SealRefusalsWriteNothing) {
  Bytes good = plain_form(random_plain(rng, 50));
  std::vector<uint32_t> storage(64 + 1);
  uint8_t* aligned = reinterpret_cast<uint8_t*>(storage.data());
  std::memcpy(aligned + 1, good.data(), 128);
  Bytes copy = good;
  EXPECT_EQ(GA18(nullptr, copy.data(), 128), -1);
  EXPECT_EQ(GA18(ctx.get(), aligned + 1, 128), -1);  // unaligned
  EXPECT_EQ(GA18(ctx.get(), copy.data(), 144), -1);  // not the size of n = 50
  Store32(copy.data(), 97);                          // n needs 144
  EXPECT_EQ(GA18(ctx.get(), copy.data(), 128), -1);
  Store32(copy.data(), 0);
  EXPECT_EQ(GA18(ctx.get(), copy.data(), 128), -1);
  Store32(copy.data(), 0x01000032u);  // a top byte
  EXPECT_EQ(GA18(ctx.get(), copy.data(), 128), -1);
  Store32(copy.data(), 50);
  EXPECT_EQ(copy, good);
  EXPECT_EQ(0, std::memcmp(aligned + 1, good.data(), 128));

  // A size below 128 is refused before the buffer is read: a 3-byte block is never touched.
  HeapBuf tiny(Bytes{1, 0, 0});
  EXPECT_EQ(GA18(ctx.get(), tiny.data(), 3), -1);
  EXPECT_EQ(GA62(ctx.get(), tiny.data(), 0, GA80), -1);
}

TEST_F(RsaEnvelopeDevKeys, SealedEnvelopesOpenWithTheSealingKey) {
  for (uint32_t n : payload_lengths()) {
    const Plain p = random_plain(rng, n);
    Bytes b = plain_form(p);
    ASSERT_EQ(GA18(ctx.get(), b.data(), static_cast<uint32_t>(b.size())), 0) << n;
    Bytes opened;
    ASSERT_NO_FATAL_FAILURE(peer_open(b, &opened)) << n;
    ASSERT_EQ(Load32(opened.data()), n);
    EXPECT_EQ(Bytes(opened.begin() + 16, opened.begin() + 32), p.key) << n;
    EXPECT_EQ(Bytes(opened.begin() + 32, opened.begin() + 32 + n), p.text) << n;
    for (size_t i = 32 + n; i < opened.size(); ++i) ASSERT_EQ(opened[i], 0) << n;
  }
}

TEST_F(RsaEnvelopeDevKeys, PeerEnvelopesOpen) {
  for (uint32_t n : payload_lengths()) {
    const Plain p = random_plain(rng, n);
    Bytes b;
    ASSERT_NO_FATAL_FAILURE(peer_seal(p, &b)) << n;
    const Bytes rsa_block(b.begin(), b.begin() + 128);
    ASSERT_EQ(GA20(ctx.get(), b.data(), static_cast<uint32_t>(b.size())), 0) << n;
    EXPECT_EQ(Load32(b.data()), n);
    EXPECT_EQ(Load32(b.data() + 12), n);
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 32), p.key) << n;
    EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + 32 + n), p.text) << n;
  }
}

TEST_F(RsaEnvelopeDevKeys, OpenRefusals) {
  const Plain p = random_plain(rng, 40);
  Bytes sealed;
  ASSERT_NO_FATAL_FAILURE(peer_seal(p, &sealed));
  Bytes message = plain_form(p);  // any 117 bytes serve for the malformed blocks
  struct Case {
    std::string name;
    Bytes rsa_block;
  };
  std::vector<Case> cases = {
      {"10 padding bytes (115-byte message)", Bytes()},
      {"8 padding bytes (117-byte message)", Bytes()},
      {"length 97 in a 128-byte envelope", Bytes()},
  };
  ASSERT_NO_FATAL_FAILURE(type1(message.data(), 10, 115, &cases[0].rsa_block));
  ASSERT_NO_FATAL_FAILURE(type1(message.data(), 8, 117, &cases[1].rsa_block));
  Bytes wrong_length = message;
  Store32(wrong_length.data() + 12, 97);
  ASSERT_NO_FATAL_FAILURE(type1(wrong_length.data() + 12, 9, 116, &cases[2].rsa_block));
  // A type 2 block for the opening key.
  Bytes t2 = message;
  ASSERT_EQ(GA62(ctx.get(), t2.data(), 128, ga82), 0);
  cases.push_back({"type 2 block", Bytes(t2.begin(), t2.begin() + 128)});
  cases.push_back({"modulus itself", Bytes(ga82, ga82 + 128)});

  for (const Case& c : cases) {
    // Exactly 128 bytes on the heap: a write past them shows under AddressSanitizer.
    HeapBuf buf(Bytes(c.rsa_block.begin(), c.rsa_block.begin() + 128));
    EXPECT_EQ(GA20(ctx.get(), buf.data(), 128), -1) << c.name;
    if (c.name.find("length 97") == std::string::npos) {
      // Refused at the RSA step: nothing of the block lands in the envelope.
      EXPECT_EQ(buf.bytes(), c.rsa_block) << c.name;
    }
  }

  // A size of 127 is refused without any RSA work: nothing is written.
  Bytes b = sealed;
  EXPECT_EQ(GA20(ctx.get(), b.data(), 127), -1);
  EXPECT_EQ(b, sealed);
  EXPECT_EQ(GA20(nullptr, b.data(), 128), -1);
  EXPECT_EQ(b, sealed);
}

// The padding bytes of the next RSA seal: those of the vector row being sealed, drawn once.
const uint8_t* g_row_padding = nullptr;
int32_t row_padding(uint8_t* out, uint32_t len) {
  if (g_row_padding == nullptr || len != 9) return -1;
  std::memcpy(out, g_row_padding, len);
  g_row_padding = nullptr;
  return 0;
}

class RsaEnvelopeVectors : public RsaEnvelope {};

// The RSA envelopes of tests/data/envelope_vectors.txt, made under the development deployment
// by OpenSSL (what a device seals for the server, with the row's padding bytes) and by the peer
// (what the server seals for devices): the sealer with the row's padding gives the row byte for
// byte, and GA18 the same bytes past the RSA block; GA20 opens the peer's to the plain form and
// refuses every refusal row.
TEST_F(RsaEnvelopeVectors, SealedAndOpenedAsThePeerDoes) {
  std::vector<talvex_test::VectorRow> rows;
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("envelope_vectors.txt", &rows));
  size_t sealed = 0, opened = 0, refused = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    if (row[0] == "rsa_seal") {
      ASSERT_EQ(row.size(), 5u);
      const Bytes plain = plain_form(Plain{Hex(row[1]), Hex(row[3])}), padding = Hex(row[2]);
      const Bytes envelope = Hex(row[4]);
      const uint32_t size = static_cast<uint32_t>(plain.size());
      ASSERT_EQ(padding.size(), 9u);
      HeapBuf buf(plain);
      g_row_padding = padding.data();
      ASSERT_EQ(talvex::rsa_envelope_seal(ctx.get(), buf.data(), size, GA80, row_padding), 0);
      EXPECT_EQ(g_row_padding, nullptr) << "the padding was not drawn";
      EXPECT_EQ(buf.bytes(), envelope);
      HeapBuf random(plain);
      ASSERT_EQ(GA18(ctx.get(), random.data(), size), 0);
      EXPECT_TRUE(std::equal(envelope.begin() + 128, envelope.end(), random.data() + 128));
      ++sealed;
    } else if (row[0] == "rsa_open") {
      ASSERT_EQ(row.size(), 4u);
      const Bytes payload = Hex(row[2]);
      const uint32_t n = static_cast<uint32_t>(payload.size());
      Bytes plain = plain_form(Plain{Hex(row[1]), payload});
      Store32(plain.data() + 12, n);
      HeapBuf buf(Hex(row[3]));
      ASSERT_EQ(buf.size, plain.size());
      ASSERT_EQ(GA20(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size)), 0);
      // Offsets 4 to 11 hold leftovers of the RSA block; the rest is the plain form.
      EXPECT_EQ(Load32(buf.data()), n);
      EXPECT_TRUE(std::equal(plain.begin() + 12, plain.end(), buf.data() + 12));
      ++opened;
    } else if (row[0] == "refuse" && row[1] == "rsa_open") {
      ASSERT_EQ(row.size(), 4u);
      HeapBuf buf(Hex(row[3]));
      EXPECT_EQ(GA20(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size)), -1) << row[2];
      ++refused;
    }
  }
  EXPECT_EQ(sealed, 8u);
  EXPECT_EQ(opened, 8u);
  EXPECT_GE(refused, 5u);
}

}  // namespace
