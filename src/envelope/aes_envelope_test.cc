#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aes/aes.h"
#include "envelope/envelope.h"
#include "support/test_support.h"
#include "support/vector_file.h"
#include "talvex_deployment.h"

namespace {

using talvex_test::Bytes;
using talvex_test::Crc32;
using talvex_test::HeapBuf;
using talvex_test::Hex;
using talvex_test::Load32;
using talvex_test::NewCtx;
using talvex_test::Random;
using talvex_test::Store32;

uint32_t EnvelopeSize(uint32_t n) { return ((n + 15) / 16) * 16 + 20; }

// The plain form: n, the session key, the plaintext, zero padding.
Bytes Plain(const Bytes& key, const Bytes& text) {
  Bytes b(EnvelopeSize(static_cast<uint32_t>(text.size())), 0);
  Store32(b.data(), static_cast<uint32_t>(text.size()));
  std::memcpy(b.data() + 4, key.data(), 16);
  if (!text.empty()) std::memcpy(b.data() + 20, text.data(), text.size());
  return b;
}

// The two wrapping keys, computed from the deployment constants by plain loops.
Bytes WrapKeyV1() {
  Bytes k(16);
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t p = (i * uint32_t{TALVEX_WRAP_V1_MULTIPLIER}) >> (i % 4);
    k[i] = static_cast<uint8_t>(~i ^ (p * (i + uint32_t{TALVEX_WRAP_V1_OFFSET})));
  }
  return k;
}
Bytes WrapKeyV2() {
  uint8_t seed[16];
  unsigned r = TALVEX_WRAP_V2_START;
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t q = (i * uint32_t{TALVEX_WRAP_V2_MULTIPLIER}) >> (i % 8);
    seed[i] = static_cast<uint8_t>(((16 - i) * q) ^ r);
    r = (r + 256 - TALVEX_WRAP_V2_STEP) % 256;
  }
  Bytes k(16);
  for (int lane = 0; lane < 4; ++lane) Store32(k.data() + 4 * lane, Crc32(seed, 16, lane, 4));
  return k;
}

// Opens a sealed envelope of either version the long way, with a separate AES work area: unmask
// the length, unwrap the key block, decrypt the payload, undo the mix. Returns the plain form
// and the version flag.
Bytes OpenByHand(const Bytes& sealed, uint32_t* flag, Bytes* mixed_key) {
  std::unique_ptr<AesContext> aes(new AesContext());
  GB01(aes.get());
  Bytes b = sealed;
  const uint32_t x =
      Load32(&b[0]) ^ Load32(&b[4]) ^ Load32(&b[8]) ^ Load32(&b[12]) ^ Load32(&b[16]);
  *flag = x >> 24;
  const uint32_t n = x & 0xFFFFFF;
  const Bytes wrap = *flag == 1 ? WrapKeyV2() : WrapKeyV1();
  GB03(aes.get(), &b[4], 16, wrap.data());
  *mixed_key = Bytes(b.begin() + 4, b.begin() + 20);
  GB03(aes.get(), &b[20], n, &b[4]);
  Store32(&b[0], n);
  for (int lane = 0; lane < 4; ++lane) {
    Store32(&b[4 + 4 * lane], Load32(&b[4 + 4 * lane]) ^ Crc32(&b[20], n, lane, 4));
  }
  return b;
}

using Sealer = int32_t (*)(CipherContext*, uint8_t*, uint32_t);

TEST(AesEnvelope, SizeFunction) {
  auto ctx = NewCtx();
  struct Case {
    uint32_t n;
    int32_t size;
  };
  for (const Case c :
       {Case{1, 36}, Case{15, 36}, Case{16, 36}, Case{17, 52}, Case{32, 52}, Case{33, 68},
        Case{16777215, 16777236}, Case{0, -1}, Case{16777216, -1}, Case{0xFFFFFFFFu, -1}}) {
    EXPECT_EQ(GA09(ctx.get(), c.n), c.size) << c.n;
  }
  EXPECT_EQ(GA09(nullptr, 1), -1);
}

// Sealing then opening gives back the exact plain form; the sealed bytes open by hand too.
TEST(AesEnvelope, RoundTripEveryShortLength) {
  auto ctx = NewCtx();
  std::mt19937 rng(1);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 1; n <= 100; ++n) lengths.push_back(n);
  for (uint32_t n : {255u, 4096u, 65537u}) lengths.push_back(n);
  for (uint32_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes plain = Plain(Random(16, rng), Random(n, rng));
    HeapBuf buf(plain);
    ASSERT_EQ(GA10(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size)), 0);
    const Bytes sealed = buf.bytes();
    ASSERT_NE(sealed, plain);
    uint32_t flag;
    Bytes mixed;
    ASSERT_EQ(OpenByHand(sealed, &flag, &mixed), plain);
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(GA12(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size)), 0);
    ASSERT_EQ(buf.bytes(), plain);
  }
}

TEST(AesEnvelope, RoundTripLargestPayload) {
  auto ctx = NewCtx();
  std::mt19937 rng(2);
  const Bytes plain = Plain(Random(16, rng), Random(16777215, rng));
  HeapBuf buf(plain);
  ASSERT_EQ(buf.size, 16777236u);
  ASSERT_EQ(GA10(ctx.get(), buf.data(), 16777236u), 0);
  ASSERT_EQ(GA12(ctx.get(), buf.data(), 16777236u), 0);
  EXPECT_TRUE(buf.bytes() == plain);
}

// Version 2: the wrapped key block decrypts under the seed-derived key to the mixed key, the
// payload under that, and the library's opener refuses it without touching the buffer.
TEST(AesEnvelope, Version2SealsForPeerAndIsRefusedHere) {
  auto ctx = NewCtx();
  std::mt19937 rng(3);
  for (uint32_t n : {1u, 16u, 17u, 50u, 1000u}) {
    SCOPED_TRACE(n);
    const Bytes key = Random(16, rng), text = Random(n, rng);
    const Bytes plain = Plain(key, text);
    HeapBuf buf(plain);
    ASSERT_EQ(GA11(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size)), 0);
    const Bytes sealed = buf.bytes();
    uint32_t flag;
    Bytes mixed;
    EXPECT_EQ(OpenByHand(sealed, &flag, &mixed), plain);
    EXPECT_EQ(flag, 1u);
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(Load32(&mixed[4 * lane]), Load32(&key[4 * lane]) ^ Crc32(text.data(), n, lane, 4));
    }
    EXPECT_EQ(GA12(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size)), -1);
    EXPECT_EQ(buf.bytes(), sealed);
  }
}

TEST(AesEnvelope, SameKeyAndPlaintextSameEnvelope) {
  auto ctx = NewCtx();
  auto other = NewCtx();
  std::mt19937 rng(4);
  const Bytes key = Random(16, rng), text = Random(77, rng);
  for (Sealer seal : {&GA10, &GA11}) {
    HeapBuf a(Plain(key, text)), b(Plain(key, text));
    ASSERT_EQ(seal(ctx.get(), a.data(), static_cast<uint32_t>(a.size)), 0);
    ASSERT_EQ(seal(other.get(), b.data(), static_cast<uint32_t>(b.size)), 0);
    EXPECT_EQ(a.bytes(), b.bytes());
    Bytes key2 = key;
    key2[15] ^= 1;
    HeapBuf c(Plain(key2, text));
    ASSERT_EQ(seal(ctx.get(), c.data(), static_cast<uint32_t>(c.size)), 0);
    EXPECT_NE(c.bytes(), a.bytes());
  }
}

// Every refusal leaves the buffer as it was: wrong sizes, lengths out of range, flags, alignment,
// a null context.
TEST(AesEnvelope, RefusalsLeaveBufferUntouched) {
  auto ctx = NewCtx();
  std::mt19937 rng(5);
  for (uint32_t n : {1u, 15u, 16u, 17u, 100u}) {
    SCOPED_TRACE(n);
    const Bytes plain = Plain(Random(16, rng), Random(n, rng));
    const uint32_t s = static_cast<uint32_t>(plain.size());
    HeapBuf sealed_buf(plain);
    ASSERT_EQ(GA10(ctx.get(), sealed_buf.data(), s), 0);
    const Bytes sealed = sealed_buf.bytes();

    // One byte more or less than the envelope size, for the sealers and the opener.
    for (uint32_t size : {s - 1, s + 1}) {
      for (Sealer seal : {&GA10, &GA11}) {
        Bytes room = plain;
        room.push_back(0);
        HeapBuf b(room);
        EXPECT_EQ(seal(ctx.get(), b.data(), size), -1);
        EXPECT_EQ(b.bytes(), room);
      }
      Bytes room = sealed;
      room.push_back(0);
      HeapBuf b(room);
      EXPECT_EQ(GA12(ctx.get(), b.data(), size), -1);
      EXPECT_EQ(b.bytes(), room);
    }

    // Unaligned buffers, by the sealers and the opener; and a null context.
    for (size_t off = 1; off <= 3; ++off) {
      for (Sealer op : {&GA10, &GA11, &GA12}) {
        Bytes room(off, 0xEE);
        room.insert(room.end(), (op == &GA12 ? sealed : plain).begin(),
                    (op == &GA12 ? sealed : plain).end());
        HeapBuf b(room);
        EXPECT_EQ(op(ctx.get(), b.data() + off, s), -1);
        EXPECT_EQ(b.bytes(), room);
      }
    }
    for (Sealer op : {&GA10, &GA11, &GA12}) {
      HeapBuf b(plain);
      EXPECT_EQ(op(nullptr, b.data(), s), -1);
      EXPECT_EQ(b.bytes(), plain);
    }
  }

  // A lengthWord with a non-zero top byte, or 0, has no envelope.
  for (uint32_t word : {0u, 0x01000001u, 0x80000010u}) {
    Bytes plain(36, 0);
    Store32(plain.data(), word);
    HeapBuf b(plain);
    EXPECT_EQ(GA10(ctx.get(), b.data(), 36), -1) << word;
    EXPECT_EQ(b.bytes(), plain);
  }
}

// For n below 4 the lanes past n cover no byte, so the mix leaves those key words alone; the
// covered words get exactly their lane's CRC-32, and a second mix undoes the first.
TEST(AesEnvelope, CrcMixLeavesUncoveredWords) {
  auto ctx = NewCtx();
  ASSERT_EQ(GA60(ctx.get()), 0);
  std::mt19937 rng(6);
  for (uint32_t n : {1u, 2u, 3u, 4u, 9u}) {
    SCOPED_TRACE(n);
    const Bytes plain = Plain(Random(16, rng), Random(n, rng));
    HeapBuf b(plain);
    GA61(ctx.get(), b.data());
    const Bytes mixed = b.bytes();
    for (uint32_t lane = 0; lane < 4; ++lane) {
      const uint32_t want = lane < n ? Crc32(&plain[20], n, lane, 4) : 0;
      EXPECT_EQ(Load32(&mixed[4 + 4 * lane]) ^ Load32(&plain[4 + 4 * lane]), want) << lane;
    }
    EXPECT_EQ(0, std::memcmp(&mixed[0], &plain[0], 4));
    EXPECT_TRUE(std::equal(mixed.begin() + 20, mixed.end(), plain.begin() + 20));
    GA61(ctx.get(), b.data());
    EXPECT_EQ(b.bytes(), plain);
  }
}

TEST(AesEnvelope, TablesBuiltOnceOnFirstUse) {
  auto ctx = NewCtx();
  EXPECT_EQ(ctx->crcTable, nullptr);
  EXPECT_EQ(ctx->aesContext, nullptr);
  std::mt19937 rng(7);
  const Bytes plain = Plain(Random(16, rng), Random(20, rng));
  HeapBuf b(plain);
  ASSERT_EQ(GA10(ctx.get(), b.data(), 52), 0);
  uint32_t* const crc = ctx->crcTable;
  AesContext* const aes = ctx->aesContext;
  ASSERT_NE(crc, nullptr);
  ASSERT_NE(aes, nullptr);
  EXPECT_EQ(crc[1], 0x77073096u);
  EXPECT_EQ(aes->sbox[1], 0x7c);
  ASSERT_EQ(GA12(ctx.get(), b.data(), 52), 0);
  ASSERT_EQ(GA11(ctx.get(), b.data(), 52), 0);
  EXPECT_EQ(GA60(ctx.get()), 0);
  EXPECT_EQ(ctx->crcTable, crc);
  EXPECT_EQ(ctx->aesContext, aes);
  // Even a refused call builds the tables of a fresh context first.
  auto fresh = NewCtx();
  uint8_t small[4] = {0, 0, 0, 0};
  EXPECT_EQ(GA12(fresh.get(), small, 4), -1);
  EXPECT_NE(fresh->crcTable, nullptr);
  EXPECT_NE(fresh->aesContext, nullptr);
}

// A table that is already there is kept; only the missing one is built.
TEST(AesEnvelope, TableBuildFillsOnlyWhatIsMissing) {
  auto ctx = NewCtx();
  auto* table = static_cast<uint32_t*>(GA67(1024));
  ASSERT_NE(table, nullptr);
  table[1] = 12345;  // not a CRC table: it must stay as it is
  ctx->crcTable = table;
  ASSERT_EQ(GA60(ctx.get()), 0);
  EXPECT_EQ(ctx->crcTable, table);
  EXPECT_EQ(table[1], 12345u);
  ASSERT_NE(ctx->aesContext, nullptr);
  EXPECT_EQ(ctx->aesContext->sbox[0], 0x63);
}

// No trace of a wrapping key or a payload key stays in the context once a seal or an open has
// returned, whatever the round-key areas held before (here the round keys of the caller's own
// block-cipher calls).
TEST(AesEnvelope, NoKeyOutlivesTheCall) {
  auto ctx = NewCtx();
  std::mt19937 rng(8);
  const Bytes plain = Plain(Random(16, rng), Random(40, rng));
  HeapBuf sealed(plain);
  ASSERT_EQ(GA10(ctx.get(), sealed.data(), 68), 0);
  const uint8_t zero[11 * 16] = {};
  struct Case {
    const char* name;
    Sealer call;
    const Bytes& input;
  };
  const Bytes sealed_bytes = sealed.bytes();
  for (const Case& c : {Case{"GA10", &GA10, plain}, Case{"GA11", &GA11, plain},
                        Case{"GA12", &GA12, sealed_bytes}}) {
    SCOPED_TRACE(c.name);
    AesContext* aes = ctx->aesContext;
    uint8_t block[16] = {1};
    GB02(aes, block, 16, Random(16, rng).data());
    GB03(aes, block, 16, Random(16, rng).data());
    HeapBuf b(c.input);
    ASSERT_EQ(c.call(ctx.get(), b.data(), 68), 0);
    EXPECT_EQ(0, std::memcmp(aes->encRoundKeys, zero, sizeof zero));
    EXPECT_EQ(0, std::memcmp(aes->decRoundKeys, zero, sizeof zero));
  }
}

// Any bytes of any length: the opener (and, for short buffers, the sealers) answers 0 or -1 and
// stays inside the buffer. The buffers are exactly sized heap blocks, so AddressSanitizer reports
// any access past their end.
TEST(AesEnvelope, StaysInsideArbitraryInput) {
  auto ctx = NewCtx();
  std::mt19937 rng(9);
  // The short buffer that a 5-byte array from the Java side gives.
  {
    HeapBuf b(Bytes{1, 2, 3, 4, 5});
    EXPECT_EQ(GA12(ctx.get(), b.data(), 5), -1);
    EXPECT_EQ(b.bytes(), (Bytes{1, 2, 3, 4, 5}));
  }
  // Sealers given buffers shorter than the smallest envelope.
  for (uint32_t size = 0; size < 36; ++size) {
    Bytes content = Random(size, rng);
    if (size >= 4) content[0] = 1, content[1] = content[2] = content[3] = 0;  // n = 1
    for (Sealer seal : {&GA10, &GA11}) {
      HeapBuf b(content);
      EXPECT_EQ(seal(ctx.get(), b.data(), size), -1) << size;
      EXPECT_EQ(b.bytes(), content);
    }
  }
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 120; ++n) lengths.push_back(n);
  for (size_t n : {131u, 255u, 1000u, 4116u, 65556u}) lengths.push_back(n);
  for (size_t len : lengths) {
    SCOPED_TRACE(len);
    for (int variant = 0; variant < 4; ++variant) {
      Bytes in = Random(len, rng);
      // Variants 1 to 3 make the unmasked length agree with the size, with flag 0, 1 or another
      // non-zero value, so the opener goes on to decrypt garbage.
      if (variant > 0 && len >= 20) {
        uint32_t n = len > 20 ? static_cast<uint32_t>(len - 20) : 0;
        uint32_t flag = variant == 1 ? 0 : variant == 2 ? 1 : 1 + rng() % 255;
        uint32_t x = Load32(&in[4]) ^ Load32(&in[8]) ^ Load32(&in[12]) ^ Load32(&in[16]);
        Store32(&in[0], (n | (flag << 24)) ^ x);
      }
      HeapBuf b(in);
      const int32_t r = GA12(ctx.get(), b.data(), static_cast<uint32_t>(len));
      ASSERT_TRUE(r == 0 || r == -1) << r;
      const bool opens = variant == 1 && len >= 36 && (len - 20) % 16 == 0;
      EXPECT_EQ(r == 0, opens);
      if (r == 0) {
        EXPECT_EQ(Load32(b.data()), static_cast<uint32_t>(len - 20));
      }
    }
  }
}

// The envelopes of tests/data/envelope_vectors.txt, made by the peer under the development
// deployment: the sealers give them byte for byte from the same session key and payload, the
// opener opens those of version 1 to the plain form and refuses those of version 2 and every
// refusal row, leaving the buffer as it was.
TEST(AesEnvelopeVectors, SealedAndOpenedAsThePeerDoes) {
  std::vector<talvex_test::VectorRow> rows;
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("envelope_vectors.txt", &rows));
  auto ctx = NewCtx();
  size_t sealed = 0, refused = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    if (row[0] == "aes") {
      ASSERT_EQ(row.size(), 5u);
      const bool v2 = row[1] == "2";
      const Bytes plain = Plain(Hex(row[2]), Hex(row[3])), envelope = Hex(row[4]);
      HeapBuf buf(plain);
      const uint32_t size = static_cast<uint32_t>(buf.size);
      ASSERT_EQ((v2 ? GA11 : GA10)(ctx.get(), buf.data(), size), 0);
      ASSERT_EQ(buf.bytes(), envelope);
      EXPECT_EQ(GA12(ctx.get(), buf.data(), size), v2 ? -1 : 0);
      EXPECT_EQ(buf.bytes(), v2 ? envelope : plain);
      ++sealed;
    } else if (row[0] == "refuse" && row[1] == "aes") {
      ASSERT_EQ(row.size(), 4u);
      HeapBuf buf(Hex(row[3]));
      EXPECT_EQ(GA12(ctx.get(), buf.data(), static_cast<uint32_t>(buf.size)), -1) << row[2];
      EXPECT_EQ(buf.bytes(), Hex(row[3])) << row[2];
      ++refused;
    }
  }
  EXPECT_EQ(sealed, 16u);
  EXPECT_GE(refused, 8u);
}

}  // namespace
