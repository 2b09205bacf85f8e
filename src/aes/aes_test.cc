/*
 * Checks the AES key expansion, block operations, lookup tables and single-round pieces in three
 * ways: against rows of a data file, against a slow cipher model written here from field
 * arithmetic, and against each other. Each cipher test makes its own context through NewContext
 * and then works on it with one or more keys. The model shares no table with the library, so an
 * error in a library table cannot hide in the expected values. Random inputs come from fixed
 * seeds, which makes a failure repeatable.
 */
#include "aes/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_bytes.h"
#include "support/vector_file.h"

namespace {

using talvex_test::Bytes;
using talvex_test::Hex;

// The bytes are cleared before GB01 runs, so anything GB01 does not write has a known value
// instead of leftover memory.
std::unique_ptr<AesContext> NewContext() {
  std::unique_ptr<AesContext> ctx(new AesContext());
  std::memset(ctx.get(), 0, sizeof(AesContext));
  GB01(ctx.get());
  return ctx;
}

// ---- An independent, byte-oriented model of the cipher --------------------------------------
// The state is 16 bytes stored row by row (byte 4r + c is row r, column c); block bytes and
// round-key bytes are placed on it in that order. Everything else is textbook AES-128.

uint8_t Mul(uint8_t a, uint8_t b) {
  // Shift-and-add product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1. For Mul(0x63, 3), p becomes
  // 0x63, a doubles to 0xc6, and p ends as 0x63 ^ 0xc6 = 0xa5.
  uint8_t p = 0;
  while (b != 0) {
    if (b & 1) p ^= a;
    // The bit shifted out of the top is replaced by 0x1b, its remainder modulo the polynomial:
    // 0x80 doubles to 0x1b.
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return p;
}

// The constructor fills only the two S-boxes. The round keys stay uninitialised until Expand runs,
// so Encrypt and Decrypt need an Expand call first, while the table test can do without one.
struct Model {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint8_t rk[11][16];

  Model() {
    for (int x = 0; x < 256; ++x) {
      uint8_t b = 0;  // multiplicative inverse by search
      // Zero has no inverse; the search is skipped and b stays 0, which gives sbox[0] = 0x63.
      for (int y = 1; y < 256 && x != 0; ++y) {
        if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) b = static_cast<uint8_t>(y);
      }
      uint8_t s = 0x63;
      for (int bit = 0; bit < 8; ++bit) {
        // Output bit i is the XOR of bits i, i + 4, i + 5, i + 6 and i + 7 of the inverse, indices
        // modulo 8. The shifts bring higher bits along, so the final mask keeps bit 0 alone.
        int v = ((b >> bit) ^ (b >> ((bit + 4) % 8)) ^ (b >> ((bit + 5) % 8)) ^
                 (b >> ((bit + 6) % 8)) ^ (b >> ((bit + 7) % 8))) &
                1;
        s ^= static_cast<uint8_t>(v << bit);
      }
      sbox[x] = s;
      // The S-box is a permutation, so writing inv at index s fills its 256 entries exactly once.
      inv[s] = static_cast<uint8_t>(x);
    }
  }

  void Expand(const uint8_t* key) {
    uint8_t w[44][4];
    std::memcpy(w, key, 16);
    uint8_t rc = 1;
    for (int i = 4; i < 44; ++i) {
      uint8_t t[4] = {w[i - 1][0], w[i - 1][1], w[i - 1][2], w[i - 1][3]};
      if (i % 4 == 0) {
        // Saved because t[0] is overwritten before the rotation needs it for t[3].
        uint8_t t0 = t[0];
        t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rc);
        t[1] = sbox[t[2]];
        t[2] = sbox[t[3]];
        t[3] = sbox[t0];
        // Doubling in the field gives 1, 2, 4 up to 0x80, then 0x1b and 0x36; the last is used at
        // i = 40.
        rc = Mul(rc, 2);
      }
      for (int k = 0; k < 4; ++k) w[i][k] = static_cast<uint8_t>(w[i - 4][k] ^ t[k]);
    }
    // Four consecutive words make one round key, so the 176 bytes of w map straight onto the 11
    // rows of rk.
    std::memcpy(rk, w, sizeof rk);
  }

  static void Shift(uint8_t* s, bool inverse) {
    uint8_t o[16];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        // Row r rotates left by r, or right for the inverse; the added 4 keeps the index from
        // going negative. With r = 1, c = 0 the forward case reads s[5] and the inverse s[7].
        o[4 * r + c] = inverse ? s[4 * r + (c + 4 - r) % 4] : s[4 * r + (c + r) % 4];
      }
    }
    std::memcpy(s, o, 16);
  }

  // m is the first row of a circulant matrix, and each further row is the one above rotated right
  // by one. With {2, 3, 1, 1}, row 1 uses 1, 2, 3, 1. The same code therefore serves both
  // directions, and the test of the decryption round keys too.
  static void Mix(uint8_t* s, const uint8_t m[4]) {
    for (int c = 0; c < 4; ++c) {
      // The column is copied first, since the four results overwrite the bytes they are computed
      // from.
      uint8_t a[4] = {s[c], s[4 + c], s[8 + c], s[12 + c]};
      for (int r = 0; r < 4; ++r) {
        s[4 * r + c] = Mul(a[0], m[(4 - r) % 4]) ^ Mul(a[1], m[(5 - r) % 4]) ^
                       Mul(a[2], m[(6 - r) % 4]) ^ Mul(a[3], m[(7 - r) % 4]);
      }
    }
  }

  void Encrypt(uint8_t* s) const {
    static const uint8_t kMix[4] = {2, 3, 1, 1};
    for (int i = 0; i < 16; ++i) s[i] ^= rk[0][i];
    for (int r = 1; r <= 10; ++r) {
      for (int i = 0; i < 16; ++i) s[i] = sbox[s[i]];
      Shift(s, false);
      // The last round has no column mixing; Decrypt mirrors this by skipping Mix at r = 0.
      if (r != 10) Mix(s, kMix);
      for (int i = 0; i < 16; ++i) s[i] ^= rk[r][i];
    }
  }

  // Undoes Encrypt step by step with the same round keys. The key is added before the inverse
  // mixing, so rk needs no transformation here, unlike the library's decRoundKeys slots 1 to 9.
  void Decrypt(uint8_t* s) const {
    static const uint8_t kInvMix[4] = {0x0e, 0x0b, 0x0d, 0x09};
    for (int i = 0; i < 16; ++i) s[i] ^= rk[10][i];
    for (int r = 9; r >= 0; --r) {
      Shift(s, true);
      for (int i = 0; i < 16; ++i) s[i] = inv[s[i]];
      for (int i = 0; i < 16; ++i) s[i] ^= rk[r][i];
      if (r != 0) Mix(s, kInvMix);
    }
  }
};

// Swaps rows and columns of a 4 by 4 byte block: in[1] lands in out[4]. The buffers must not
// overlap, because input is still read after output has been written.
void Transpose(const uint8_t* in, uint8_t* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = in[4 * j + i];
}

// ---- The vectors file -------------------------------------------------------------------------

const uint8_t* TableBytes(const AesContext* ctx, const std::string& name) {
  if (name == "sbox") return ctx->sbox;
  if (name == "invSbox") return ctx->invSbox;
  if (name == "encTable") return reinterpret_cast<const uint8_t*>(ctx->encTable);
  if (name == "decTable") return reinterpret_cast<const uint8_t*>(ctx->decTable);
  // A non-fatal failure, as gtest's fatal assertions cannot be used in a function that returns a
  // value. The fallback pointer lets the caller carry on with the test already marked as failed.
  ADD_FAILURE() << "unknown table " << name;
  return ctx->sbox;
}

TEST(Aes, VectorsFromDataFile) {
  auto ctx = NewContext();
  std::vector<talvex_test::VectorRow> rows;
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("aes_vectors.txt", &rows));
  // A lower bound on the row count, so that an empty or cut-off file does not pass by checking
  // nothing.
  ASSERT_GE(rows.size(), 15u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    const std::string& kind = row[0];
    // Checked before any field past the first is read: rcon rows carry one value, the other kinds
    // three.
    ASSERT_EQ(row.size(), kind == "rcon" ? 2u : 4u);
    if (kind == "encrypt" || kind == "not_decrypt") {
      const Bytes key = Hex(row[1]), a = Hex(row[2]), b = Hex(row[3]);
      Bytes buf = a;
      if (kind == "encrypt") {
        GB02(ctx.get(), buf.data(), 16, key.data());
        EXPECT_EQ(buf, b);
        GB03(ctx.get(), buf.data(), 16, key.data());
        EXPECT_EQ(buf, a);
      } else {
        GB03(ctx.get(), buf.data(), 16, key.data());
        // The row holds a result that decryption must not produce for this key and input.
        EXPECT_NE(buf, b);
      }
    } else if (kind == "enc_slot" || kind == "dec_slot") {
      const Bytes key = Hex(row[1]);
      GB08(ctx.get(), key.data());
      const int slot = std::stoi(row[2]);
      // Stops the test before a bad slot number could index past the 11 round keys.
      ASSERT_TRUE(slot >= 0 && slot <= 10);
      const uint8_t* got = kind == "enc_slot" ? ctx->encRoundKeys[slot] : ctx->decRoundKeys[slot];
      EXPECT_EQ(Bytes(got, got + 16), Hex(row[3]));
    } else if (kind == "word") {
      // The index counts 4-byte units. This kind compares the value of the word as the host loads
      // it, whereas "bytes" below compares the same unit in memory order.
      const uint8_t* t = TableBytes(ctx.get(), row[1]);
      uint32_t w;
      std::memcpy(&w, t + 4 * std::stoul(row[2]), 4);
      EXPECT_EQ(w, static_cast<uint32_t>(std::stoul(row[3], nullptr, 16)));
    } else if (kind == "bytes") {
      const uint8_t* t = TableBytes(ctx.get(), row[1]) + 4 * std::stoul(row[2]);
      EXPECT_EQ(Bytes(t, t + 4), Hex(row[3]));
    } else if (kind == "byte") {
      EXPECT_EQ(TableBytes(ctx.get(), row[1])[std::stoul(row[2])], std::stoul(row[3], nullptr, 16));
    } else if (kind == "rcon") {
      // Entries 1 to 10 are compared; entry 0 is left unchecked.
      EXPECT_EQ(Bytes(ctx->rcon + 1, ctx->rcon + 11), Hex(row[1]));
    } else {
      ADD_FAILURE() << "unknown vector kind " << kind;
    }
  }
}

TEST(Aes, TablesMatchIndependentModel) {
  auto ctx = NewContext();
  Model m;
  for (int x = 0; x < 256; ++x) {
    ASSERT_EQ(ctx->sbox[x], m.sbox[x]) << x;
    ASSERT_EQ(ctx->invSbox[x], m.inv[x]) << x;
    const uint8_t s = m.sbox[x], t = m.inv[x];
    // For x = 0 the S-box gives 0x63, so the word is 0xa56363c6: twice s in the low byte, s in the
    // middle two, three times s on top.
    const uint32_t enc =
        Mul(s, 2) | (uint32_t{s} << 8) | (uint32_t{s} << 16) | (uint32_t{Mul(s, 3)} << 24);
    const uint32_t dec = Mul(t, 0x0e) | (uint32_t{Mul(t, 0x09)} << 8) |
                         (uint32_t{Mul(t, 0x0d)} << 16) | (uint32_t{Mul(t, 0x0b)} << 24);
    ASSERT_EQ(ctx->encTable[x], enc) << x;
    ASSERT_EQ(ctx->decTable[x], dec) << x;
  }
}

// The library's round keys and blocks against the model, for random keys and data.
TEST(Aes, MatchesModelOnRandomKeysAndBlocks) {
  auto ctx = NewContext();
  Model m;
  std::mt19937 rng(7);
  for (int iter = 0; iter < 200; ++iter) {
    uint8_t key[16];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    m.Expand(key);
    GB08(ctx.get(), key);
    for (int r = 0; r <= 10; ++r) {
      uint8_t t[16];
      Transpose(m.rk[r], t);
      // Slots 0 and 10 hold the round key in its plain order, the inner slots hold it transposed.
      const uint8_t* want_enc = (r == 0 || r == 10) ? m.rk[r] : t;
      ASSERT_EQ(0, std::memcmp(ctx->encRoundKeys[r], want_enc, 16)) << "enc slot " << r;
      if (r != 0 && r != 10) {
        // InvMixColumns of each column of t(round key): the model's Mix on the untransposed key.
        uint8_t imc[16];
        std::memcpy(imc, m.rk[r], 16);
        static const uint8_t kInvMix[4] = {0x0e, 0x0b, 0x0d, 0x09};
        Model::Mix(imc, kInvMix);
        Transpose(imc, t);
        ASSERT_EQ(0, std::memcmp(ctx->decRoundKeys[r], t, 16)) << "dec slot " << r;
      } else {
        ASSERT_EQ(0, std::memcmp(ctx->decRoundKeys[r], m.rk[r], 16)) << "dec slot " << r;
      }
    }
    // One to eight blocks, so odd and even counts both occur.
    const size_t n = 16 * (1 + rng() % 8);
    Bytes data(n), want(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    want = data;
    for (size_t off = 0; off < n; off += 16) m.Encrypt(want.data() + off);
    Bytes buf = data;
    GB02(ctx.get(), buf.data(), static_cast<uint32_t>(n), key);
    ASSERT_EQ(buf, want);
    for (size_t off = 0; off < n; off += 16) m.Decrypt(want.data() + off);
    // The model must undo its own encryption, which checks Decrypt before the library's decryption
    // is held to the same data.
    ASSERT_EQ(want, data);
    GB03(ctx.get(), buf.data(), static_cast<uint32_t>(n), key);
    ASSERT_EQ(buf, data);
  }
}

// The exported single-round pieces, put together as the block operations use them.
TEST(Aes, RoundPiecesComposeToBlockOperations) {
  auto ctx = NewContext();
  std::mt19937 rng(11);
  for (int iter = 0; iter < 50; ++iter) {
    uint8_t key[16], block[16], b[16], t[16];
    for (auto& x : key) x = static_cast<uint8_t>(rng());
    for (auto& x : block) x = static_cast<uint8_t>(rng());
    std::memcpy(b, block, 16);
    GB08(ctx.get(), key);
    GB10(b, ctx->encRoundKeys[0]);
    GB11(t, b);
    for (int r = 1; r <= 9; ++r) {
      // The rounds alternate between two buffers: round 1 reads t and writes b, round 2 goes back.
      // Round 9 is odd, so the result ends in b.
      uint8_t* out = (r % 2) ? b : t;
      GB13(ctx.get(), out, (r % 2) ? t : b);
      GB10(out, ctx->encRoundKeys[r]);
    }
    // Slot 10 is not transposed, so the state returns to plain order before the last round.
    GB11(t, b);
    GB12(ctx.get(), b, t);
    GB10(b, ctx->encRoundKeys[10]);
    uint8_t want[16];
    std::memcpy(want, block, 16);
    GB02(ctx.get(), want, 16, key);
    ASSERT_EQ(0, std::memcmp(b, want, 16));

    // Continues from the ciphertext in b. Counting down from 9 to 1 also starts by writing b and
    // ends there, so the buffer choice stays the same.
    GB10(b, ctx->decRoundKeys[10]);
    GB11(t, b);
    for (int r = 9; r >= 1; --r) {
      uint8_t* out = (r % 2) ? b : t;
      GB15(ctx.get(), out, (r % 2) ? t : b);
      GB10(out, ctx->decRoundKeys[r]);
    }
    GB11(t, b);
    GB14(ctx.get(), b, t);
    GB10(b, ctx->decRoundKeys[0]);
    ASSERT_EQ(0, std::memcmp(b, block, 16));

    // GB11 is an involution; GB14 undoes GB12.
    uint8_t u[16], v[16];
    GB11(u, block);
    GB11(v, u);
    ASSERT_EQ(0, std::memcmp(v, block, 16));
    GB12(ctx.get(), u, block);
    GB14(ctx.get(), v, u);
    ASSERT_EQ(0, std::memcmp(v, block, 16));
  }
}

// How many bytes a call processes: ceil(n/16) whole blocks, nothing for n = 0.
TEST(Aes, ProcessesWholeBlocksOnly) {
  auto ctx = NewContext();
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    uint32_t n;
    size_t touched;
  };
  for (const Case c : {Case{0, 0}, Case{1, 16}, Case{15, 16}, Case{16, 16}, Case{17, 32},
                       Case{32, 32}, Case{33, 48}}) {
    SCOPED_TRACE(c.n);
    // The largest case touches 48 bytes, which leaves at least one block to show a write past the
    // end.
    Bytes before(64, 0xA5);
    Bytes buf = before;
    // A 16-character marker over slot 0. It must survive a call with n = 0, which shows that the
    // key expansion is skipped as well.
    std::memcpy(ctx->encRoundKeys, "slots untouched?", 16);
    GB02(ctx.get(), buf.data(), c.n, key);
    for (size_t i = 0; i < 64; i += 16) {
      const bool changed = std::memcmp(buf.data() + i, before.data() + i, 16) != 0;
      EXPECT_EQ(changed, i < c.touched) << "block at " << i;
    }
    if (c.n == 0) {
      EXPECT_EQ(0, std::memcmp(ctx->encRoundKeys, "slots untouched?", 16));
    }
    // Decryption rounds n up in the same way, so n = 17 restores both blocks that encryption
    // changed.
    GB03(ctx.get(), buf.data(), c.n, key);
    EXPECT_EQ(buf, before);
  }
}

TEST(Aes, EcbAndKeyIndependence) {
  auto ctx = NewContext();
  const Bytes k1 = Hex("000102030405060708090a0b0c0d0e0f");
  const Bytes k2 = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  // Equal plaintext blocks give equal ciphertext blocks.
  Bytes buf(48, 0x3c);
  GB02(ctx.get(), buf.data(), 48, k1.data());
  EXPECT_EQ(0, std::memcmp(buf.data(), buf.data() + 16, 16));
  EXPECT_EQ(0, std::memcmp(buf.data(), buf.data() + 32, 16));
  // A key schedule after another leaves no trace of the first.
  auto fresh = NewContext();
  GB08(fresh.get(), k2.data());
  // This context goes through k1 and then k2, and must end with the same 11 slots in both
  // directions as the one that has only seen k2.
  GB08(ctx.get(), k1.data());
  GB08(ctx.get(), k2.data());
  EXPECT_EQ(0, std::memcmp(fresh->encRoundKeys, ctx->encRoundKeys, 11 * 16));
  EXPECT_EQ(0, std::memcmp(fresh->decRoundKeys, ctx->decRoundKeys, 11 * 16));
  // Calls alternating between keys each give their own key's result.
  Bytes a = Hex("3243f6a8885a308d313198a2e0370734");
  Bytes b = Hex("00112233445566778899aabbccddeeff");
  GB02(ctx.get(), a.data(), 16, k2.data());
  GB02(ctx.get(), b.data(), 16, k1.data());
  // Standard AES gives other ciphertexts for these inputs, because here the block fills the state
  // by rows instead of columns.
  EXPECT_EQ(a, Hex("b822fe476f13f2ca8211ed45e3375882"));
  EXPECT_EQ(b, Hex("e1d227ab688d61bbb44cec6257a9632b"));
}

TEST(Aes, ReverseCopy) {
  // Copying last byte first: an overlapping copy to a higher address keeps the source intact.
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source and destination share four bytes. Copying first byte first would read bytes already
  // overwritten and leave 1, 2, 1, 2, 1, 2, 1, 2.
  GB07(buf + 2, buf, 6);
  const uint8_t want[8] = {1, 2, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(0, std::memcmp(buf, want, 8));
}

}  // namespace
