// The arithmetic against OpenSSL's BIGNUM on random operands of every digit count.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <random>

#include "mpint/mpint.h"
#include "support/mpint_openssl_util.h"
#include "support/mpint_test_util.h"

using namespace mpint_test;

namespace {

constexpr uint32_t kCanary = 0xA5A5A5A5u;

// An output array of n digits followed by guard digits that must survive the call.
struct Out {
  // The whole array starts as kCanary, not just the two guards, so a result digit that a call
  // leaves unwritten keeps 0xA5A5A5A5 and shows up in the value comparison.
  explicit Out(size_t count) : n(count), d(count + 2, kCanary) {}
  uint32_t* p() { return d.data(); }
  Digits value() const { return Digits(d.begin(), d.begin() + static_cast<long>(n)); }
  // Catches writes up to two digits past the end; value() leaves these guards out of the number.
  bool guards_intact() const { return d[n] == kCanary && d[n + 1] == kCanary; }
  size_t n;
  Digits d;
};

// BN_bn2hex allocates its string, which has to go back through OPENSSL_free, so the text is copied
// into r first.
std::string bn_hex(const BIGNUM* b) {
  char* s = BN_bn2hex(b);
  std::string r(s);
  OPENSSL_free(s);
  return r;
}

// Compares as numbers, so leading zero digits in got do not count as a difference. A mismatch is
// recorded without stopping the test.
void expect_equal(const Digits& got, const BIGNUM* want, const std::string& what) {
  Bn g = to_bn(got);
  EXPECT_EQ(BN_cmp(g.get(), want), 0)
      << what << ": got " << bn_hex(g.get()) << " want " << bn_hex(want);
}

class MpintVsBignum : public ::testing::Test {
 protected:
  // The seed is fixed and gtest builds a new fixture for each test, so a test draws the same
  // operands whether it runs alone or with the others.
  std::mt19937 rng{20261222u};
  BnCtx ctx{BN_CTX_new()};
};

TEST_F(MpintVsBignum, DivisionAndReductionOfEveryDigitCount) {
  for (uint32_t nb = 1; nb <= MP_MAX_DIGITS; ++nb) {
    // The counts cover a dividend with fewer digits than the divisor (quotient 0, remainder a),
    // equal and neighbouring lengths, the 2*nb digits that a modular product hands to the
    // reduction, and the largest dividend allowed, 66 digits. The random count is drawn once per
    // nb and lies in 1 to 66.
    const uint32_t dividend_counts[] = {1,
                                        nb > 1 ? nb - 1 : 1,
                                        nb,
                                        nb + 1,
                                        2 * nb,
                                        2 * MP_MAX_DIGITS,
                                        1 + static_cast<uint32_t>(rng() % (2 * MP_MAX_DIGITS))};
    for (int shape = 0; shape < kShapeCount; ++shape) {
      Digits b = random_digits(rng, nb, static_cast<Shape>(shape));
      for (uint32_t na : dividend_counts) {
        for (Shape ashape : {kRandom, kAllOnes, kSparse}) {
          Digits a = random_digits(rng, na, ashape);
          // Leading zero digits in the divisor's array must not matter.
          const uint32_t nb_wide = nb < MP_MAX_DIGITS ? nb + 1 : nb;
          // GG09 has to find the divisor's real length by itself and zero-fill the remainder up to
          // nb_wide digits. At nb = 33 there is no room for an extra digit, so the width stays 33.
          Digits bw = resized(b, nb_wide);
          Out q(na), s(nb_wide), s2(nb_wide);
          GG09(q.p(), s.p(), a.data(), na, bw.data(), nb_wide);
          // GG10 runs the same division but discards the quotient in a work area, so its remainder
          // must match digit for digit.
          GG10(s2.p(), a.data(), na, bw.data(), nb_wide);

          Bn qa = new_bn(), ra = new_bn();
          Bn A = to_bn(a), B = to_bn(b);
          // BN_div also fails on a zero divisor, so the assertion stops the test before it
          // compares against a meaningless reference.
          ASSERT_TRUE(BN_div(qa.get(), ra.get(), A.get(), B.get(), ctx.get()));
          const std::string what = "na=" + std::to_string(na) + " nb=" + std::to_string(nb) +
                                   " shape=" + std::to_string(shape) + " a=" + to_hex(a) +
                                   " b=" + to_hex(b);
          expect_equal(q.value(), qa.get(), "quotient " + what);
          expect_equal(s.value(), ra.get(), "remainder " + what);
          EXPECT_EQ(s2.value(), s.value()) << what;
          EXPECT_TRUE(q.guards_intact() && s.guards_intact() && s2.guards_intact()) << what;
        }
      }
    }
  }
}

TEST_F(MpintVsBignum, MultiplicationOfEveryDigitCount) {
  for (uint32_t n = 1; n <= MP_MAX_DIGITS; ++n) {
    for (int shape = 0; shape < kShapeCount; ++shape) {
      // Operands with fewer significant digits than n exercise the significant-digit bounds;
      // two all-ones operands of n digits give the largest carries.
      Digits a = resized(random_digits(rng, 1 + rng() % n, static_cast<Shape>(shape)), n);
      Digits b = resized(random_digits(rng, 1 + rng() % n, kRandom), n);
      // For n = 1 this is 0xFFFFFFFF squared, 0xFFFFFFFE00000001, so r must hold the digits 1 and
      // 0xFFFFFFFE, low digit first.
      if (shape == kAllOnes) a = b = random_digits(rng, n, kAllOnes);
      Out r(2 * n);
      GG06(r.p(), a.data(), b.data(), n);
      Bn want = new_bn(), A = to_bn(a), B = to_bn(b);
      ASSERT_TRUE(BN_mul(want.get(), A.get(), B.get(), ctx.get()));
      expect_equal(r.value(), want.get(), "n=" + std::to_string(n));
      EXPECT_TRUE(r.guards_intact());
    }
  }
}

TEST_F(MpintVsBignum, ModularMultiplicationAndExponentiation) {
  for (uint32_t n = 1; n <= MP_MAX_DIGITS; ++n) {
    for (int shape = 0; shape < kShapeCount; ++shape) {
      Digits m = random_digits(rng, n, static_cast<Shape>(shape));
      Bn M = to_bn(m);
      Digits a = random_digits(rng, n, kRandom);
      Digits b = random_digits(rng, n, kRandom);
      Bn A = to_bn(a), B = to_bn(b);
      // Reduce a and b below m for the modular product; the exponentiation also takes a as is.
      Bn ar = new_bn(), br = new_bn();
      ASSERT_TRUE(BN_nnmod(ar.get(), A.get(), M.get(), ctx.get()));
      ASSERT_TRUE(BN_nnmod(br.get(), B.get(), M.get(), ctx.get()));
      // GG11 reads exactly n digits of each operand, so the reduced values are written out at full
      // width even when they are short.
      Digits ad = from_bn(ar.get(), n), bd = from_bn(br.get(), n);
      Out r(n);
      GG11(r.p(), ad.data(), bd.data(), m.data(), n);
      Bn want = new_bn();
      ASSERT_TRUE(BN_mod_mul(want.get(), ar.get(), br.get(), M.get(), ctx.get()));
      expect_equal(r.value(), want.get(), "mulmod n=" + std::to_string(n));
      EXPECT_TRUE(r.guards_intact());

      // Exponents: 65537, a random one of a few digits, and one of n digits (last shape only,
      // the full-size ones are slow).
      std::vector<Digits> exps = {Digits{65537u}, random_digits(rng, 1 + rng() % 3, kRandom)};
      if (shape == kSparse) exps.push_back(random_digits(rng, n, kRandom));
      for (const Digits& e : exps) {
        // GG12 keeps a^1 unreduced in its table, so a base at or above m must give the same result
        // as its residue.
        for (const Digits* base : {&a, &ad}) {
          Out p(n);
          GG12(p.p(), base->data(), e.data(), static_cast<uint32_t>(e.size()), m.data(), n);
          Bn E = to_bn(e), X = to_bn(*base);
          ASSERT_TRUE(BN_mod_exp(want.get(), X.get(), E.get(), M.get(), ctx.get()));
          expect_equal(p.value(), want.get(), "modexp n=" + std::to_string(n) + " m=" + to_hex(m));
          EXPECT_TRUE(p.guards_intact());
        }
      }
    }
  }
}

TEST_F(MpintVsBignum, InverseAndGcd) {
  for (uint32_t n = 1; n <= MP_MAX_DIGITS; ++n) {
    int inverses = 0;
    // Every attempt checks the gcd, but only coprime pairs can check the inverse, so up to 40
    // draws are made to find four of them.
    for (int attempt = 0; attempt < 40 && inverses < 4; ++attempt) {
      Digits m = random_digits(rng, n, static_cast<Shape>(attempt % kShapeCount));
      Digits a = resized(random_digits(rng, 1 + rng() % n, kRandom), n);
      Bn M = to_bn(m), A = to_bn(a), g = new_bn();
      ASSERT_TRUE(BN_gcd(g.get(), A.get(), M.get(), ctx.get()));
      Out r(n);
      GG14(r.p(), a.data(), m.data(), n);
      expect_equal(r.value(), g.get(), "gcd n=" + std::to_string(n));
      EXPECT_TRUE(r.guards_intact());
      // GG13 does not test for coprimality, so BN_gcd decides here. gcd(a, 1) is 1 for every a, so
      // a modulus of 1 needs its own exclusion.
      if (!BN_is_one(g.get()) || BN_is_one(M.get())) continue;
      ++inverses;
      // With a null first argument BN_mod_inverse allocates the result, and it returns null on
      // failure.
      Bn want(BN_mod_inverse(nullptr, A.get(), M.get(), ctx.get()));
      ASSERT_TRUE(want);
      Out inv(n);
      // GG13 keeps coefficient magnitudes and tracks their alternating sign apart. For a = 3, m =
      // 7 the quotients are 0, 2, 3; after three rounds the sign is negative and the coefficient
      // 2, giving 7 - 2 = 5, and 3 * 5 = 15 = 1 mod 7.
      GG13(inv.p(), a.data(), m.data(), n);
      expect_equal(inv.value(), want.get(),
                   "inverse n=" + std::to_string(n) + " a=" + to_hex(a) + " m=" + to_hex(m));
      EXPECT_TRUE(inv.guards_intact());
    }
    // Without this, a digit count that found no coprime pair would pass with GG13 never called.
    EXPECT_GT(inverses, 0) << n;
    // A common factor: gcd(c*x, c*y) = c*gcd(x, y); sized so both products fit in n digits.
    if (n < 2) continue;
    // For n = 33 the factors get 16 and 17 digits, so each product fits in 33.
    const uint32_t cn = n / 2, xn = n - cn;
    Digits c = resized(random_digits(rng, cn, kRandom), n);
    Digits x = resized(random_digits(rng, xn, kRandom), n);
    Digits y = resized(random_digits(rng, 1 + rng() % xn, kRandom), n);
    // GG06 writes 2n digits whatever the operands' size; the upper n are zero here, so the later
    // resize to n loses nothing.
    Digits cx(2 * n), cy(2 * n);
    GG06(cx.data(), c.data(), x.data(), n);
    GG06(cy.data(), c.data(), y.data(), n);
    cx.resize(n);
    cy.resize(n);
    Bn CX = to_bn(cx), CY = to_bn(cy), g = new_bn();
    ASSERT_TRUE(BN_gcd(g.get(), CX.get(), CY.get(), ctx.get()));
    Out r(n);
    GG14(r.p(), cx.data(), cy.data(), n);
    expect_equal(r.value(), g.get(), "gcd with common factor n=" + std::to_string(n));
  }
}

TEST_F(MpintVsBignum, ShiftsAndBitLengths) {
  for (uint32_t n = 1; n <= MP_MAX_DIGITS; ++n) {
    for (uint32_t k = 0; k < 32; ++k) {
      Digits a = resized(random_digits(rng, 1 + rng() % n, static_cast<Shape>(k % kShapeCount)), n);
      Bn A = to_bn(a), want = new_bn(), pushed = new_bn();
      Out l(n), r(n);
      // Example for n = 1, k = 4, a = 0xF0000001: GG07 stores 0x00000010 and returns 0xF, GG08
      // stores 0x0F000000 and returns 0x10000000.
      const uint32_t out_left = GG07(l.p(), a.data(), k, n);
      const uint32_t out_right = GG08(r.p(), a.data(), k, n);
      // Left: the low 32n bits of a << k, and the k bits above them.
      ASSERT_TRUE(BN_lshift(want.get(), A.get(), static_cast<int>(k)));
      ASSERT_TRUE(BN_rshift(pushed.get(), want.get(), static_cast<int>(32 * n)));
      BN_mask_bits(want.get(), static_cast<int>(32 * n));  // 0 when already shorter
      expect_equal(l.value(), want.get(), "shl k=" + std::to_string(k));
      EXPECT_EQ(out_left, BN_get_word(pushed.get()));
      // Right: a >> k, and the k bits below digit 0 left-aligned.
      ASSERT_TRUE(BN_rshift(want.get(), A.get(), static_cast<int>(k)));
      expect_equal(r.value(), want.get(), "shr k=" + std::to_string(k));
      // k = 0 is handled apart because shifting a 32-bit value by 32 - 0 is undefined.
      const uint32_t low = k == 0 ? 0u : a[0] & ((1u << k) - 1u);
      EXPECT_EQ(out_right, k == 0 ? 0u : low << (32 - k));
      EXPECT_TRUE(l.guards_intact() && r.guards_intact());
      EXPECT_EQ(GG15(a.data(), n), static_cast<uint32_t>(BN_num_bits(A.get())));
    }
  }
}

TEST_F(MpintVsBignum, ByteConversionOfOddLengths) {
  for (uint32_t len = 0; len <= 140; ++len) {
    std::vector<uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Setting the top bit makes the number exactly 8 * len bits long, so digits are really cut off
    // whenever len exceeds 4n.
    if (len > 0) bytes[0] |= 0x80;
    Bn B(BN_bin2bn(bytes.data(), static_cast<int>(len), nullptr));
    // One digit truncates from len 5 on, (len + 3) / 4 is the exact fit rounded up, and the
    // lengths run past the 132 bytes that 33 digits hold. The exact fit is 0 for len 0 and is
    // skipped.
    for (uint32_t n : {1u, (len + 3) / 4, 32u, static_cast<uint32_t>(MP_MAX_DIGITS)}) {
      if (n == 0) continue;
      Out r(n);
      GG01(r.p(), n, bytes.data(), len);
      Bn want(BN_dup(B.get()));
      // BN_mask_bits reports failure on a number that is already shorter, so it is called only
      // when there is something to cut.
      if (BN_num_bits(want.get()) > static_cast<int>(32 * n))
        BN_mask_bits(want.get(), static_cast<int>(32 * n));
      expect_equal(r.value(), want.get(),
                   "GG01 len=" + std::to_string(len) + " n=" + std::to_string(n));
      EXPECT_TRUE(r.guards_intact());

      // Back into every byte count around the number's own size: zero bytes in front when
      // longer, the most significant bytes dropped when shorter.
      const Digits d = r.value();
      for (uint32_t outLen : {0u, len > 0 ? len - 1 : 0u, len, len + 1, len + 3}) {
        std::vector<uint8_t> out(outLen + 1, 0xEE);
        GG02(out.data(), outLen, d.data(), n);
        // The buffer has room for all 4n bytes of the number plus outLen, so padding cannot fail
        // for lack of space and the last outLen bytes are the expected output. For the digit
        // 0x01020304 and outLen 3 that tail is 02 03 04; for outLen 6 it is 00 00 01 02 03 04.
        std::vector<uint8_t> full(4 * n + outLen);
        BN_bn2binpad(want.get(), full.data(), static_cast<int>(full.size()));
        std::vector<uint8_t> expect(full.end() - static_cast<long>(outLen), full.end());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(outLen)),
                  expect)
            << "GG02 len=" << len << " n=" << n << " outLen=" << outLen;
        // The extra byte past outLen must survive, also for outLen 0, where GG02 may write
        // nothing.
        EXPECT_EQ(out[outLen], 0xEE);
      }
    }
  }
}

}  // namespace
