// RSA block tests that run on every target. The vector file carries OpenSSL's results for the
// development key pairs, and their private exponents, with which the library's own arithmetic
// opens what GF01 encrypted.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "mpint/mpint.h"
#include "support/mpint_test_util.h"
#include "rsa/rsa.h"
#include "rsa/rsa_internal.h"
#include "support/rsa_test_keys.h"

using rsa_keys::Bytes;
using talvex_test::Hex;
using talvex_test::HexOf;

namespace {

using rsa_keys::Key;
using rsa_keys::private_op;

// Every test starts from the vector file: the two development key pairs and the other rows.
class RsaVectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rsa_keys::ReadVectors(&v)); }
  const Key& seal() const { return v.keys.at("seal"); }
  rsa_keys::Vectors v;
};
using RsaVectors = RsaVectorTest;
using RsaPublic = RsaVectorTest;
using RsaType2 = RsaVectorTest;
using RsaOverlap = RsaVectorTest;

// Checks a decrypted type 2 block around msg: 00 02, 125 - L non-zero bytes, 00, msg.
void expect_type2(const Bytes& block, const uint8_t* msg, uint32_t len) {
  ASSERT_EQ(block.size(), 128u);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  const uint32_t sep = 127 - len;
  for (uint32_t i = 2; i < sep; ++i)
    EXPECT_NE(block[i], 0x00) << "padding byte " << i << " of L=" << len;
  EXPECT_EQ(block[sep], 0x00) << len;
  EXPECT_EQ(0, memcmp(block.data() + sep + 1, msg, len)) << len;
}

TEST_F(RsaVectors, PublicOperationAndType1Recovery) {
  int gf05 = 0, gf06 = 0;
  for (const auto& row : v.rows) {
    SCOPED_TRACE(row.where);
    const std::string& op = row[0];
    ASSERT_EQ(row.size(), op == "gf06" ? 5u : 4u);
    ASSERT_EQ(v.keys.count(row[1]), 1u);
    const Bytes& n = v.keys.at(row[1]).n;
    const Bytes input = Hex(row[2]);
    uint8_t out[129];
    memset(out, 0xEE, sizeof out);
    if (op == "gf05") {
      ++gf05;
      const std::string& want = row[3];
      const int32_t r = GF05(out, input.data(), static_cast<uint32_t>(input.size()), n.data());
      if (want == "-") {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out[0], 0xEE);
      } else {
        EXPECT_EQ(r, 128);
        EXPECT_EQ(HexOf(out, 128), want);
      }
    } else if (op == "gf06") {
      ++gf06;
      const int32_t result = std::stoi(row[3]);
      const std::string& want = row[4];
      ASSERT_LE(result, 117);
      const int32_t r = GF06(out, input.data(), static_cast<uint32_t>(input.size()), n.data());
      EXPECT_EQ(r, result);
      if (result > 0) {
        EXPECT_EQ(HexOf(out, static_cast<size_t>(result)), want);
      } else {
        for (uint8_t b : out) ASSERT_EQ(b, 0xEE) << "refusal wrote to out";
      }
      EXPECT_EQ(out[117], 0xEE);
    } else {
      ADD_FAILURE() << "unknown vector " << op;
    }
  }
  EXPECT_GE(gf05, 10);
  EXPECT_GE(gf06, 20);
}

TEST_F(RsaPublic, RefusalsWriteNothing) {
  const Bytes& n = seal().n;
  uint8_t out[128];
  memset(out, 0xEE, sizeof out);
  const Bytes zero(128, 0);
  Bytes in(129, 0);
  EXPECT_EQ(GF05(out, in.data(), 128, zero.data()), -1);  // zero modulus
  EXPECT_EQ(GF05(out, n.data(), 128, n.data()), -1);      // input equal to the modulus
  EXPECT_EQ(GF05(out, in.data(), 129, n.data()), -1);     // longer than a block
  EXPECT_EQ(GF06(out, in.data(), 129, n.data()), -1);
  // A modulus with leading zero bytes: an input above it is refused even where its low digits
  // alone would compare below.
  Bytes short_modulus = n;
  for (int i = 0; i < 8; ++i) short_modulus[i] = 0;
  Bytes above(128, 0);
  above[0] = 0x01;
  EXPECT_EQ(GF05(out, above.data(), 128, short_modulus.data()), -1);
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
}

TEST_F(RsaType2, BlocksOpenWithThePrivateKey) {
  const Key& key = seal();
  uint8_t msg[117];
  for (uint32_t i = 0; i < sizeof msg; ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t len : {0u, 1u, 116u, 117u}) {
    uint8_t out[128];
    ASSERT_EQ(GF01(out, msg, len, key.n.data()), 128) << len;
    expect_type2(private_op(key, out), msg, len);
    uint8_t again[128];
    ASSERT_EQ(GF01(again, msg, len, key.n.data()), 128);
    EXPECT_NE(0, memcmp(out, again, 128)) << "two encryptions gave one block";
  }
  uint8_t out[128];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(GF01(out, msg, 118, key.n.data()), -1);
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
}

// Scripted random sources: the first draw is all zeros (so every padding byte must be drawn
// again), later draws are 0x00 and 0x5A alternately; a limit makes the Nth call fail.
int g_calls = 0;
int g_fail_at = 0;
int32_t scripted_source(uint8_t* out, uint32_t len) {
  ++g_calls;
  if (g_calls == g_fail_at) return -1;
  for (uint32_t i = 0; i < len; ++i) out[i] = g_calls == 1 ? 0 : (i % 2 ? 0x5A : 0x00);
  return 0;
}

TEST_F(RsaType2, ZeroBytesFromTheSourceAreDrawnAgain) {
  const Key& key = seal();
  const uint8_t msg[3] = {1, 2, 3};
  g_calls = 0;
  g_fail_at = 0;
  uint8_t out[128];
  ASSERT_EQ(talvex::rsa_encrypt_type2(out, msg, 3, key.n.data(), scripted_source), 128);
  EXPECT_GT(g_calls, 2);
  const Bytes block = private_op(key, out);
  expect_type2(block, msg, 3);
  for (uint32_t i = 2; i < 124; ++i) EXPECT_EQ(block[i], 0x5A) << i;
}

TEST_F(RsaType2, FailingSourceRefusesAndWritesNothing) {
  const Key& key = seal();
  const uint8_t msg[116] = {9};
  // 9 padding bytes: the first draw gives zeros, each refill of the pool 8 usable bytes.
  for (int fail_at : {1, 2, 3}) {
    g_calls = 0;
    g_fail_at = fail_at;
    uint8_t out[128];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(talvex::rsa_encrypt_type2(out, msg, 116, key.n.data(), scripted_source), -1)
        << fail_at;
    EXPECT_EQ(g_calls, fail_at);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  }
  g_fail_at = 0;
}

// The envelope's overlaps: GF01 reads its message from offset 12 of the block it writes, GF06
// writes the message of the block at offset 0 to offset 12.
TEST_F(RsaOverlap, OutputOverInput) {
  const Key& key = seal();
  uint8_t buf[128];
  for (uint32_t i = 0; i < 128; ++i) buf[i] = static_cast<uint8_t>(i);
  const Bytes msg(buf + 12, buf + 128);
  ASSERT_EQ(GF01(buf, buf + 12, 116, key.n.data()), 128);
  expect_type2(private_op(key, buf), msg.data(), 116);

  uint8_t copy[128];
  memcpy(copy, buf, 128);
  uint8_t separate[128];
  ASSERT_EQ(GF05(separate, copy, 128, key.n.data()), 128);
  ASSERT_EQ(GF05(copy, copy, 128, key.n.data()), 128);
  EXPECT_EQ(0, memcmp(copy, separate, 128));
}

// The exponentiation paths behind GF05 against each other and against the general
// exponentiation of the arithmetic (GG12, division-based, with no Montgomery form): random inputs
// under odd moduli of every digit count, the development moduli with inputs at the edges, and the
// modulus 1.
struct PathRun {
  talvex::RsaPath path;
  const char* name;
};

// The paths this build and CPU must have: the 32-bit limbs everywhere, the 64-bit limbs where
// the compiler has a 128-bit product, the MULX/ADX rows where the CPU has BMI2 and ADX. A path
// that should be here and is missing fails the test.
std::vector<PathRun> expected_paths() {
  std::vector<PathRun> paths = {{talvex::kRsaPath32, "32-bit limbs"}};
#if defined(__SIZEOF_INT128__)
  paths.push_back({talvex::kRsaPath64, "64-bit limbs"});
#endif
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx")) {
    paths.push_back({talvex::kRsaPath64Adx, "MULX/ADX rows"});
  }
#endif
  return paths;
}

// x^65537 mod n with GG12 over nd digits.
std::vector<uint32_t> general_pow(const std::vector<uint32_t>& x, const std::vector<uint32_t>& n,
                                  uint32_t nd) {
  std::vector<uint32_t> y(MP_MAX_DIGITS, 0), e(MP_MAX_DIGITS, 0);
  e[0] = 65537u;
  GG12(y.data(), x.data(), e.data(), 1, n.data(), nd);
  y.resize(nd);
  return y;
}

void expect_paths_agree(const std::vector<uint32_t>& x, const std::vector<uint32_t>& n, uint32_t nd,
                        const std::string& what) {
  const std::vector<uint32_t> want = general_pow(x, n, nd);
  std::vector<uint32_t> dispatched(nd + 1u, 0xEEEEEEEEu);
  talvex::rsa_pow65537(dispatched.data(), x.data(), n.data(), nd);
  EXPECT_EQ(std::vector<uint32_t>(dispatched.begin(), dispatched.begin() + nd), want) << what;
  EXPECT_EQ(dispatched[nd], 0xEEEEEEEEu) << what << ": written past nd digits";
  for (const PathRun& p : expected_paths()) {
    std::vector<uint32_t> y(nd + 1u, 0xEEEEEEEEu);
    ASSERT_EQ(talvex::rsa_pow65537_path(y.data(), x.data(), n.data(), nd, p.path), 0) << p.name;
    EXPECT_EQ(std::vector<uint32_t>(y.begin(), y.begin() + nd), want) << p.name << ", " << what;
    EXPECT_EQ(y[nd], 0xEEEEEEEEu) << p.name << ", " << what;
  }
}

TEST(RsaPaths, AllPathsEqualTheGeneralExponentiation) {
  std::mt19937 rng(1802u);
  for (uint32_t nd = 1; nd <= 32; ++nd) {
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<uint32_t> n(MP_MAX_DIGITS, 0), x(MP_MAX_DIGITS, 0);
      for (uint32_t i = 0; i < nd; ++i) n[i] = rng();
      // Odd, nd digits long; some top digits small (bit lengths not a multiple of the limb).
      if (n[nd - 1] == 0) n[nd - 1] = 1;
      if (trial % 3 == 1) n[nd - 1] >>= rng() % 32;
      if (n[nd - 1] == 0) n[nd - 1] = 1;
      if (trial % 4 == 3) n[nd - 1] |= 0x80000000u;
      n[0] |= 1u;
      // x < n: random below the top digit, or n - 1, or 0, or 1.
      for (uint32_t i = 0; i < nd; ++i) x[i] = rng();
      x[nd - 1] = n[nd - 1] > 1 ? x[nd - 1] % (n[nd - 1] - 1) : 0;
      if (trial == 0) {
        x = n;
        x[0] -= 1;  // n - 1 (n is odd)
      } else if (trial == 1) {
        x.assign(MP_MAX_DIGITS, 0);
      } else if (trial == 2) {
        x.assign(MP_MAX_DIGITS, 0);
        x[0] = 1;
      }
      expect_paths_agree(x, n, nd, "nd=" + std::to_string(nd) + " trial " + std::to_string(trial));
    }
  }
  // The modulus 1: every residue is 0.
  expect_paths_agree(std::vector<uint32_t>(MP_MAX_DIGITS, 0), std::vector<uint32_t>{1u, 0u, 0u, 0u},
                     1, "n = 1");
  // A modulus of all ones, whose top bit leaves no room.
  std::vector<uint32_t> ones(MP_MAX_DIGITS, 0xFFFFFFFFu), below(MP_MAX_DIGITS, 0xFFFFFFFFu);
  below[0] = 0xFFFFFFFDu;
  expect_paths_agree(below, ones, 32, "n = 2^1024 - 1");
}

TEST_F(RsaPublic, EveryPathOnTheDevelopmentModuli) {
  std::mt19937 rng(1803u);
  for (const auto& kv : v.keys) {
    const std::vector<uint32_t> n =
        mpint_test::from_hex(HexOf(kv.second.n.data(), 128), MP_MAX_DIGITS);
    for (int i = 0; i < 40; ++i) {
      std::vector<uint32_t> x(MP_MAX_DIGITS, 0);
      for (uint32_t d = 0; d < 32; ++d) x[d] = rng();
      x[31] %= n[31];
      // All-ones and alternating messages besides random ones.
      if (i == 1) {
        x = n;
        x[0] -= 1;
      } else if (i == 2) {
        x.assign(MP_MAX_DIGITS, 0);
        x[31] = n[31] - 1;
      } else if (i == 3) {
        for (uint32_t d = 0; d < 31; ++d) x[d] = 0xFFFFFFFFu;
      }
      expect_paths_agree(x, n, 32, kv.first + " message " + std::to_string(i));
    }
  }
}

// An even modulus has no Montgomery form: GF05 takes the general exponentiation and gives its
// result.
TEST(RsaPaths, EvenModulusKeepsItsResult) {
  Bytes n(128), in(128, 0);
  for (uint32_t i = 0; i < 128; ++i) n[i] = static_cast<uint8_t>(i * 29 + 3);
  n[0] = 0xB0;
  n[127] &= 0xFE;
  for (uint32_t i = 1; i < 128; ++i) in[i] = static_cast<uint8_t>(i * 13 + 1);
  uint8_t out[128];
  ASSERT_EQ(GF05(out, in.data(), 128, n.data()), 128);
  const std::vector<uint32_t> want =
      general_pow(mpint_test::from_hex(HexOf(in.data(), 128), MP_MAX_DIGITS),
                  mpint_test::from_hex(HexOf(n.data(), 128), MP_MAX_DIGITS), 32);
  EXPECT_EQ(HexOf(out, 128), mpint_test::to_hex(want));
}

}  // namespace
