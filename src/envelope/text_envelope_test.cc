#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "b64/b64.h"
#include "envelope/envelope.h"
#include "support/test_support.h"
#include "support/vector_file.h"

namespace {

using talvex_test::Bytes;
using talvex_test::HeapBuf;
using talvex_test::Hex;
using talvex_test::NewCtx;
using talvex_test::Random;
using talvex_test::Store32;

uint32_t EnvelopeSize(uint32_t n) { return ((n + 15) / 16) * 16 + 20; }
uint32_t TextSize(uint32_t n) { return 4 * ((EnvelopeSize(n) + 2) / 3) + 2; }

// The plain AES envelope of key and text, followed by zero bytes up to total.
Bytes Plain(const Bytes& key, const Bytes& text, size_t total) {
  Bytes b(total, 0);
  const uint32_t n = static_cast<uint32_t>(text.size());
  Store32(b.data(), n);
  std::memcpy(&b[4], key.data(), 16);
  std::memcpy(&b[20], text.data(), n);
  return b;
}

// Seals plain with an AES sealer and encodes the envelope as text: the form a text seal must give.
Bytes SealAndEncode(CipherContext* ctx, const Bytes& plain, uint32_t s,
                    int32_t (*seal)(CipherContext*, uint8_t*, uint32_t)) {
  HeapBuf b(plain);
  EXPECT_EQ(seal(ctx, b.data(), s), 0);
  EXPECT_GT(GA07(ctx, b.data(), s, 0), 0);
  return b.bytes();
}

TEST(TextEnvelope, SizeFunction) {
  auto ctx = NewCtx();
  struct Case {
    uint32_t n;
    int32_t size;
  };
  for (const Case c : {Case{1, 50}, Case{16, 50}, Case{17, 74}, Case{32, 74}, Case{33, 94},
                       Case{0, -1}, Case{16777216, -1}}) {
    EXPECT_EQ(GA13(ctx.get(), c.n), c.size) << c.n;
  }
  EXPECT_EQ(GA13(ctx.get(), 16777215), static_cast<int32_t>(TextSize(16777215)));
  EXPECT_EQ(GA13(nullptr, 1), -1);
}

// Text sealing is the AES seal followed by the encoding; opening gives the plain form back.
TEST(TextEnvelope, RoundTrip) {
  auto ctx = NewCtx();
  std::mt19937 rng(21);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 1; n <= 100; ++n) lengths.push_back(n);
  for (uint32_t n : {1000u, 65537u}) lengths.push_back(n);
  for (uint32_t n : lengths) {
    SCOPED_TRACE(n);
    const uint32_t s = EnvelopeSize(n), t = TextSize(n);
    const Bytes plain = Plain(Random(16, rng), Random(n, rng), t);
    HeapBuf b(plain);
    ASSERT_EQ(GA14(ctx.get(), b.data(), t), 0);
    const Bytes text = b.bytes();
    ASSERT_EQ(text, SealAndEncode(ctx.get(), plain, s, &GA10));
    ASSERT_EQ(text[t - 1], 0);
    ASSERT_EQ(std::strlen(reinterpret_cast<const char*>(text.data())), t - 1);
    ASSERT_EQ(GA16(ctx.get(), b.data()), 0);
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + s, b.data()));
  }
}

TEST(TextEnvelope, Version2DecodesButIsRefused) {
  auto ctx = NewCtx();
  std::mt19937 rng(22);
  for (uint32_t n : {1u, 17u, 300u}) {
    SCOPED_TRACE(n);
    const uint32_t s = EnvelopeSize(n), t = TextSize(n);
    const Bytes plain = Plain(Random(16, rng), Random(n, rng), t);
    HeapBuf b(plain);
    ASSERT_EQ(GA15(ctx.get(), b.data(), t), 0);
    ASSERT_EQ(b.bytes(), SealAndEncode(ctx.get(), plain, s, &GA11));
    EXPECT_EQ(GA16(ctx.get(), b.data()), -1);
    // It decoded: the buffer now starts with the version 2 AES envelope.
    Bytes sealed = plain;
    ASSERT_EQ(GA11(ctx.get(), sealed.data(), s), 0);
    EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + s, b.data()));
  }
}

TEST(TextEnvelope, RefusalsLeaveBufferUntouched) {
  auto ctx = NewCtx();
  std::mt19937 rng(23);
  using Sealer = int32_t (*)(CipherContext*, uint8_t*, uint32_t);
  for (uint32_t n : {1u, 16u, 17u, 40u}) {
    SCOPED_TRACE(n);
    const uint32_t t = TextSize(n);
    const Bytes plain = Plain(Random(16, rng), Random(n, rng), t + 1);
    for (Sealer seal : {&GA14, &GA15}) {
      for (uint32_t size : {t - 1, t + 1}) {
        HeapBuf b(plain);
        EXPECT_EQ(seal(ctx.get(), b.data(), size), -1);
        EXPECT_EQ(b.bytes(), plain);
      }
      for (size_t off = 1; off <= 3; ++off) {
        Bytes room(off, 0);
        room.insert(room.end(), plain.begin(), plain.end());
        HeapBuf b(room);
        EXPECT_EQ(seal(ctx.get(), b.data() + off, t), -1);
        EXPECT_EQ(b.bytes(), room);
      }
      HeapBuf b(plain);
      EXPECT_EQ(seal(nullptr, b.data(), t), -1);
      EXPECT_EQ(b.bytes(), plain);
    }
    // An unaligned text, and a null context, are refused before decoding.
    HeapBuf sealed(plain);
    ASSERT_EQ(GA14(ctx.get(), sealed.data(), t), 0);
    for (size_t off = 1; off <= 3; ++off) {
      Bytes room(off, 0);
      room.insert(room.end(), sealed.p.get(), sealed.p.get() + t);
      HeapBuf b(room);
      EXPECT_EQ(GA16(ctx.get(), b.data() + off), -1);
      EXPECT_EQ(b.bytes(), room);
    }
    const Bytes text = sealed.bytes();
    EXPECT_EQ(GA16(nullptr, sealed.data()), -1);
    EXPECT_EQ(sealed.bytes(), text);
  }
  // A plain form whose length word has no envelope, with a size that would fit some n.
  Bytes bad(50, 0);
  HeapBuf b(bad);
  EXPECT_EQ(GA14(ctx.get(), b.data(), 50), -1);
  EXPECT_EQ(b.bytes(), bad);
}

// Buffers shorter than the smallest text envelope are refused before their length word is read.
TEST(TextEnvelope, SealersRefuseShortBuffers) {
  auto ctx = NewCtx();
  std::mt19937 rng(26);
  for (uint32_t size = 0; size < 50; ++size) {
    Bytes content = Random(size, rng);
    if (size >= 4) content[0] = 1, content[1] = content[2] = content[3] = 0;  // n = 1
    for (auto seal : {&GA14, &GA15}) {
      HeapBuf b(content);
      EXPECT_EQ(seal(ctx.get(), b.data(), size), -1) << size;
      EXPECT_EQ(b.bytes(), content);
    }
  }
}

// Texts of up to 35 decoded bytes never reach the AES opener: on a fresh context its tables stay
// unbuilt.
TEST(TextEnvelope, ShortTextRefusedBeforeOpening) {
  std::mt19937 rng(24);
  for (uint32_t m : {1u, 2u, 3u, 20u, 34u, 35u}) {
    SCOPED_TRACE(m);
    auto ctx = NewCtx();
    Bytes data = Random(m, rng);
    data.resize(4 * ((m + 2) / 3) + 2, 0);
    HeapBuf b(data);
    ASSERT_GT(GA07(ctx.get(), b.data(), m, 0), 0);
    EXPECT_EQ(GA16(ctx.get(), b.data()), -1);
    EXPECT_EQ(ctx->crcTable, nullptr);
    EXPECT_EQ(ctx->aesContext, nullptr);
  }
}

// Any zero-terminated bytes: the opener answers 0 or -1 and stays inside the buffer, which is
// an exactly sized heap block (text and its zero byte) for AddressSanitizer to watch.
TEST(TextEnvelope, OpenerStaysInsideArbitraryText) {
  auto ctx = NewCtx();
  std::mt19937 rng(25);
  const std::string alphabet = B6417;
  ASSERT_EQ(alphabet.size(), 64u);
  auto check = [&](Bytes text) {
    text.push_back(0);
    HeapBuf b(text);
    const int32_t r = GA16(ctx.get(), b.data());
    EXPECT_TRUE(r == 0 || r == -1) << r;
    return r;
  };
  EXPECT_EQ(check(Bytes{}), -1);
  EXPECT_EQ(check(Bytes{'A', 'B', 'C', 'D'}), -1);
  int opened = 0;
  for (size_t len = 1; len <= 200; ++len) {
    // Random bytes (no zero inside), and alphabet symbols ending in a marker.
    Bytes noise = Random(len, rng);
    for (auto& c : noise) c = c == 0 ? 1 : c;
    check(noise);
    Bytes symbols(len);
    for (auto& c : symbols) c = static_cast<uint8_t>(alphabet[rng() % 64]);
    symbols.back() = static_cast<uint8_t>('A' + rng() % 3);
    opened += check(symbols) == 0;
  }
  // Valid texts with one symbol changed, cut short, or with a trailing symbol added.
  for (uint32_t n : {1u, 16u, 33u, 500u}) {
    const uint32_t t = TextSize(n);
    HeapBuf b(Plain(Random(16, rng), Random(n, rng), t));
    ASSERT_EQ(GA14(ctx.get(), b.data(), t), 0);
    const Bytes text(b.p.get(), b.p.get() + t - 1);
    for (int k = 0; k < 20; ++k) {
      Bytes changed = text;
      changed[rng() % (t - 2)] = static_cast<uint8_t>(alphabet[rng() % 64]);
      opened += check(changed) == 0;
      check(Bytes(text.begin(), text.begin() + rng() % text.size()));
    }
    Bytes longer = text;
    longer.push_back('A');
    EXPECT_EQ(check(longer), -1);
    EXPECT_EQ(check(text), 0);
  }
  EXPECT_GT(opened, 0);  // some garbage does get through to the AES opener and opens
}

// The text envelopes of tests/data/envelope_vectors.txt, made by the peer under the development
// deployment: the sealers give each text and its zero byte from the same session key and
// payload; the opener opens those of version 1 to the plain form and refuses those of version 2
// and every refusal row.
TEST(TextEnvelopeVectors, SealedAndOpenedAsThePeerDoes) {
  std::vector<talvex_test::VectorRow> rows;
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("envelope_vectors.txt", &rows));
  auto ctx = NewCtx();
  size_t sealed = 0, refused = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    if (row[0] == "text") {
      ASSERT_EQ(row.size(), 5u);
      const bool v2 = row[1] == "2";
      const Bytes payload = Hex(row[3]);
      const uint32_t n = static_cast<uint32_t>(payload.size()), t = TextSize(n);
      const Bytes plain = Plain(Hex(row[2]), payload, t);
      HeapBuf buf(plain);
      ASSERT_EQ(GA13(ctx.get(), n), static_cast<int32_t>(t));
      ASSERT_EQ((v2 ? GA15 : GA14)(ctx.get(), buf.data(), t), 0);
      ASSERT_EQ(buf.bytes(), Bytes(HeapBuf(row[4], true).bytes()));
      if (v2) {
        EXPECT_EQ(GA16(ctx.get(), buf.data()), -1);
      } else {
        ASSERT_EQ(GA16(ctx.get(), buf.data()), 0);
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + EnvelopeSize(n), buf.data()));
      }
      ++sealed;
    } else if (row[0] == "refuse" && row[1] == "text") {
      ASSERT_EQ(row.size(), 4u);
      HeapBuf buf(row[3], true);
      EXPECT_EQ(GA16(ctx.get(), buf.data()), -1) << row[2];
      ++refused;
    }
  }
  EXPECT_EQ(sealed, 16u);
  EXPECT_GE(refused, 5u);
}

}  // namespace
