// Arithmetic tests that run on every target: the edge cases, the digit product and one-digit
// division against 64-bit arithmetic, aliasing, and vectors computed with OpenSSL on a host.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#include "mpint/mpint.h"
#include "mpint/mpint_internal.h"
#include "support/mpint_test_util.h"
#include "support/vector_file.h"

using namespace mpint_test;

namespace {

TEST(MpintBytes, DecodeEdgeCases) {
  uint8_t bytes[133];
  for (uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  uint32_t r[MP_MAX_DIGITS];

  // 128 bytes fill 32 digits exactly; digit 32 is cleared.
  for (auto& d : r) d = 0xFFFFFFFFu;
  GG01(r, MP_MAX_DIGITS, bytes, 128);
  EXPECT_EQ(r[0], 0x7D7E7F80u);
  EXPECT_EQ(r[31], 0x01020304u);
  EXPECT_EQ(r[32], 0u);

  // 133 bytes into 33 digits: the first byte does not fit and is ignored.
  GG01(r, MP_MAX_DIGITS, bytes, 133);
  EXPECT_EQ(r[0], 0x82838485u);
  EXPECT_EQ(r[32], 0x02030405u);

  // An odd length: the top digit takes the 1 to 3 leading bytes.
  GG01(r, 3, bytes, 5);
  EXPECT_EQ(r[0], 0x02030405u);
  EXPECT_EQ(r[1], 0x01u);
  EXPECT_EQ(r[2], 0u);

  // Zero bytes give zero.
  for (auto& d : r) d = 0xFFFFFFFFu;
  GG01(r, MP_MAX_DIGITS, bytes, 0);
  for (uint32_t d : r) EXPECT_EQ(d, 0u);
}

TEST(MpintBytes, EncodeEdgeCases) {
  uint32_t a[32];
  for (uint32_t i = 0; i < 32; ++i) a[i] = 0x01020304u * (i + 1);
  uint8_t exact[128], longer[131], shorter[128];
  GG02(exact, 128, a, 32);
  EXPECT_EQ(exact[0], static_cast<uint8_t>(a[31] >> 24));
  EXPECT_EQ(exact[127], static_cast<uint8_t>(a[0]));

  longer[130] = 0xEE;
  GG02(longer, 130, a, 32);
  EXPECT_EQ(longer[0], 0u);
  EXPECT_EQ(longer[1], 0u);
  EXPECT_EQ(0, memcmp(longer + 2, exact, 128));
  EXPECT_EQ(longer[130], 0xEE);

  shorter[127] = 0xEE;
  GG02(shorter, 127, a, 32);
  EXPECT_EQ(0, memcmp(shorter, exact + 1, 127));  // the most significant byte is dropped
  EXPECT_EQ(shorter[127], 0xEE);
}

TEST(MpintDigits, ProductMatches64BitArithmetic) {
  std::mt19937 rng(7);
  const uint32_t special[] = {0,           1,           0xFFFF,      0x10000,    0xFFFFFFFFu,
                              0x80000000u, 0x7FFFFFFFu, 0xFFFF0000u, 0x0000FFFFu};
  std::vector<std::pair<uint32_t, uint32_t>> cases;
  for (uint32_t x : special)
    for (uint32_t y : special) cases.push_back({x, y});
  for (int i = 0; i < 100000; ++i)
    cases.push_back({static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())});
  for (auto& c : cases) {
    uint32_t hi = 0, lo = 0;
    GG23(c.first, c.second, &hi, &lo);
    const uint64_t want = static_cast<uint64_t>(c.first) * c.second;
    ASSERT_EQ(hi, static_cast<uint32_t>(want >> 32)) << c.first << " " << c.second;
    ASSERT_EQ(lo, static_cast<uint32_t>(want)) << c.first << " " << c.second;
  }
}

// Two-digit dividends over one-digit divisors reach every path of the quotient estimate:
// every normalisation shift, a top digit of 0xFFFFFFFF (direct estimate), 0xFFFFFFFE and
// 0xFFFEFFFF (half digit CH = 0xFFFF), and the smallest normalised top digit 0x80000000.
TEST(MpintDivision, OneDigitDivisorsMatch64BitArithmetic) {
  std::mt19937 rng(11);
  std::vector<uint32_t> divisors = {1,           2,           3,           0xFFFF,      0x10000,
                                    0x10001,     0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFEFFFFu,
                                    0xFFFF0000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (uint32_t shift = 0; shift < 32; ++shift) {
    for (int i = 0; i < 50; ++i)
      divisors.push_back(static_cast<uint32_t>(rng() | 1u) >> shift | (0x80000000u >> shift));
  }
  for (uint32_t b : divisors) {
    for (int i = 0; i < 200; ++i) {
      uint32_t a[2] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
      if (i == 0) a[0] = a[1] = 0xFFFFFFFFu;
      if (i == 1) a[0] = a[1] = 0;
      if (i == 2) a[1] = b - 1, a[0] = 0xFFFFFFFFu;
      const uint64_t av = (static_cast<uint64_t>(a[1]) << 32) | a[0];
      uint32_t q[2], s[1];
      GG09(q, s, a, 2, &b, 1);
      const uint64_t qv = (static_cast<uint64_t>(q[1]) << 32) | q[0];
      ASSERT_EQ(qv, av / b) << std::hex << av << " / " << b;
      ASSERT_EQ(s[0], av % b) << std::hex << av << " % " << b;
    }
  }
}

// The half-digit estimate must be the exact two-by-one quotient, not just a lower bound: the
// division would still come out right with a low estimate, only after many more corrections.
TEST(MpintDivision, HalfDigitQuotientIsExact) {
  std::mt19937 rng(5);
  std::vector<uint32_t> tops = {0x80000000u, 0x80000001u, 0x8000FFFFu, 0xFFFEFFFFu,
                                0xFFFF0000u, 0xFFFEFFFEu, 0xFFFFFFFEu, 0xFFFF7FFFu};
  for (int i = 0; i < 2000; ++i) tops.push_back(static_cast<uint32_t>(rng()) | 0x80000000u);
  for (uint32_t t : tops) {
    if (t == 0xFFFFFFFFu) continue;
    const uint64_t c = static_cast<uint64_t>(t) + 1;
    for (int k = 0; k < 64; ++k) {
      uint64_t x;
      const uint64_t q = static_cast<uint64_t>(rng());
      switch (k % 4) {
        case 0:  // exact multiples: the corrections' equality cases
          x = q * c;
          break;
        case 1:  // one below a multiple
          x = q * c + c - 1;
          break;
        case 2:  // the largest pair below c * 2^32
          x = (c << 32) - 1 - (q & 0xFF);
          break;
        default:
          x = ((static_cast<uint64_t>(rng()) % c) << 32) | static_cast<uint32_t>(rng());
      }
      const uint32_t t1 = static_cast<uint32_t>(x >> 32), t0 = static_cast<uint32_t>(x);
      ASSERT_EQ(talvex::mp_half_digit_quotient(t1, t0, static_cast<uint32_t>(c)), x / c)
          << std::hex << t1 << ":" << t0 << " / " << c;
    }
  }
}

TEST(MpintDivision, EdgeCases) {
  // A divisor with more significant digits than the dividend: q = 0 over na, s = a.
  uint32_t a[3] = {5, 6, 0};
  uint32_t b[3] = {1, 2, 3};
  uint32_t q[3] = {9, 9, 9}, s[3] = {9, 9, 9};
  GG09(q, s, a, 3, b, 3);
  EXPECT_EQ(q[0] | q[1] | q[2], 0u);
  EXPECT_EQ(s[0], 5u);
  EXPECT_EQ(s[1], 6u);
  EXPECT_EQ(s[2], 0u);
  // Dividend shorter than the divisor's digit count.
  uint32_t q1[1] = {9}, s1[3] = {9, 9, 9};
  GG09(q1, s1, a, 1, b, 3);
  EXPECT_EQ(q1[0], 0u);
  EXPECT_EQ(s1[0], 5u);
  EXPECT_EQ(s1[1] | s1[2], 0u);

  // A zero divisor writes nothing, through GG09, GG10 and GG11.
  uint32_t zero[3] = {0, 0, 0};
  uint32_t qz[3] = {7, 7, 7}, sz[3] = {8, 8, 8};
  GG09(qz, sz, a, 3, zero, 3);
  GG10(sz, a, 3, zero, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qz[i], 7u);
    EXPECT_EQ(sz[i], 8u);
  }
  uint32_t rz[1] = {4};
  GG11(rz, a, a, zero, 1);
  EXPECT_EQ(rz[0], 4u);
}

TEST(MpintSmall, EdgeCases) {
  uint32_t a[3] = {0, 0, 0};
  EXPECT_EQ(GG16(a, a, 0), 0);
  EXPECT_EQ(GG17(a, 0), 1);
  EXPECT_EQ(GG19(a, 0), 0u);
  EXPECT_EQ(GG15(a, 3), 0u);
  EXPECT_EQ(GG22(0), 0u);
  EXPECT_EQ(GG22(1), 1u);
  EXPECT_EQ(GG22(0xFFFFFFFFu), 32u);

  uint32_t two32[2] = {0, 1};
  EXPECT_EQ(GG15(two32, 2), 33u);
  EXPECT_EQ(GG19(two32, 2), 2u);
  EXPECT_EQ(GG17(two32, 2), 0);
  EXPECT_EQ(GG16(two32, a, 2), 1);
  EXPECT_EQ(GG16(a, two32, 2), -1);

  // Powers of two, and k = 32n giving zero.
  uint32_t r[3] = {9, 9, 9};
  GG04(r, 70, 3);
  EXPECT_EQ(r[0], 0u);
  EXPECT_EQ(r[1], 0u);
  EXPECT_EQ(r[2], 1u << 6);
  GG04(r, 96, 3);
  EXPECT_EQ(r[0] | r[1] | r[2], 0u);

  // Shifts of 32 or more write nothing and return 0.
  uint32_t x[2] = {0x80000001u, 3};
  uint32_t y[2] = {5, 5};
  EXPECT_EQ(GG07(y, x, 32, 2), 0u);
  EXPECT_EQ(GG08(y, x, 40, 2), 0u);
  EXPECT_EQ(y[0], 5u);
  EXPECT_EQ(y[1], 5u);

  // GG21 with x = 0 returns 0 and writes nothing; otherwise it reports what is left over.
  EXPECT_EQ(GG21(y, x, 0, x, 2), 0u);
  EXPECT_EQ(y[0], 5u);
  // 0 - (2^32-1)^2 = 0xFFFFFFFF - 0xFFFFFFFF * 2^32: the largest digit left over, with both
  // subtractions wrapping.
  uint32_t nil[1] = {0}, one[1] = {1}, ff[1] = {0xFFFFFFFFu};
  uint32_t out[1];
  EXPECT_EQ(GG21(out, nil, 0xFFFFFFFFu, ff, 1), 0xFFFFFFFFu);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);

  // Carry and borrow out of the top digit.
  uint32_t r1[1];
  EXPECT_EQ(GG20(r1, ff, one, 1), 1u);
  EXPECT_EQ(r1[0], 0u);
  EXPECT_EQ(GG05(r1, r1, one, 1), 1u);
  EXPECT_EQ(r1[0], 0xFFFFFFFFu);
}

TEST(MpintNumberTheory, EdgeCases) {
  struct Case {
    uint32_t a, b, gcd;
  } gcds[] = {{42, 0, 42}, {0, 42, 42}, {12, 18, 6}, {0, 0, 0}, {17, 5, 1}};
  for (const Case& c : gcds) {
    uint32_t a[2] = {c.a, 0}, b[2] = {c.b, 0}, r[2] = {9, 9};
    GG14(r, a, b, 2);
    EXPECT_EQ(r[0], c.gcd) << c.a << " " << c.b;
    EXPECT_EQ(r[1], 0u);
  }
  struct Inv {
    uint32_t a, m, inv;
  } invs[] = {{3, 7, 5}, {10, 7, 5}, {1, 7, 1}, {6, 7, 6}, {2, 0xFFFFFFFFu, 0x80000000u}};
  for (const Inv& c : invs) {
    uint32_t a[1] = {c.a}, m[1] = {c.m}, r[1] = {0};
    GG13(r, a, m, 1);
    EXPECT_EQ(r[0], c.inv) << c.a << " mod " << c.m;
  }

  // a^0 = 1 for any m, m = 1 included; a^65537 also for a not below m.
  uint32_t a[2] = {123, 456}, m1[2] = {1, 0}, e0[1] = {0}, r[2] = {9, 9};
  GG12(r, a, e0, 1, m1, 2);
  EXPECT_EQ(r[0], 1u);
  EXPECT_EQ(r[1], 0u);
  uint32_t e[1] = {65537}, m[2] = {1000003, 0};
  GG12(r, a, e, 1, m, 2);
  // (456 * 2^32 + 123) mod 1000003, then ^65537, by square-and-multiply in 64 bits.
  const uint64_t mod = 1000003;
  uint64_t base = ((456ull << 32) + 123) % mod, acc = 1;
  for (uint32_t k = 65537; k; k >>= 1, base = base * base % mod)
    if (k & 1) acc = acc * base % mod;
  EXPECT_EQ(r[0], static_cast<uint32_t>(acc));
  EXPECT_EQ(r[1], 0u);
}

// Every output may be the very array of an input.
TEST(MpintAliasing, OutputOverInput) {
  std::mt19937 rng(3);
  const uint32_t n = 8;
  Digits a = random_digits(rng, n, kRandom), b = random_digits(rng, n, kRandom);
  Digits m = random_digits(rng, n, kTopBitSet);
  Digits am(n);
  GG10(am.data(), a.data(), n, m.data(), n);

  Digits want(2 * n), got = resized(a, 2 * n);
  GG06(want.data(), a.data(), b.data(), n);
  GG06(got.data(), got.data(), b.data(), n);
  EXPECT_EQ(got, want);

  Digits w(n), g = am;
  GG11(w.data(), am.data(), b.data(), m.data(), n);
  GG11(g.data(), g.data(), b.data(), m.data(), n);
  EXPECT_EQ(g, w);
  g = m;
  GG11(g.data(), am.data(), b.data(), g.data(), n);
  EXPECT_EQ(g, w);

  uint32_t e[1] = {65537};
  GG12(w.data(), a.data(), e, 1, m.data(), n);
  g = a;
  GG12(g.data(), g.data(), e, 1, m.data(), n);
  EXPECT_EQ(g, w);
  g = m;
  GG12(g.data(), a.data(), e, 1, g.data(), n);
  EXPECT_EQ(g, w);

  // Quotient over the dividend, remainder over the divisor.
  Digits q(n), s(n);
  GG09(q.data(), s.data(), a.data(), n, b.data(), n);
  Digits qa = a, sb = b;
  GG09(qa.data(), sb.data(), qa.data(), n, sb.data(), n);
  EXPECT_EQ(qa, q);
  EXPECT_EQ(sb, s);

  GG13(w.data(), am.data(), m.data(), n);
  g = m;
  GG13(g.data(), am.data(), g.data(), n);
  EXPECT_EQ(g, w);
}

// Vectors computed with OpenSSL's BIGNUM on a host (see the file's header for how to make it).
// Each row: the operation, its digit counts, its operands and the results, all hex.
TEST(MpintVectors, MatchOpenSslResults) {
  std::vector<talvex_test::VectorRow> rows;
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("mpint_vectors.txt", &rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    const std::string& op = row[0];
    // Field counts of each operation, the operation included.
    const size_t fields = op == "div" ? 7 : op == "modexp" ? 7 : op == "modmul" ? 6 : 5;
    ASSERT_EQ(row.size(), fields);
    const uint32_t n = static_cast<uint32_t>(std::stoul(row[1]));
    ASSERT_TRUE(n >= 1 && n <= 2 * MP_MAX_DIGITS);
    if (op == "div") {
      const uint32_t na = n, nb = static_cast<uint32_t>(std::stoul(row[2]));
      Digits A = from_hex(row[3], na), B = from_hex(row[4], nb), Q(na), S(nb);
      GG09(Q.data(), S.data(), A.data(), na, B.data(), nb);
      EXPECT_EQ(to_hex(Q), row[5]);
      EXPECT_EQ(to_hex(S), row[6]);
    } else if (op == "mul") {
      Digits A = from_hex(row[2], n), B = from_hex(row[3], n), P(2 * n);
      GG06(P.data(), A.data(), B.data(), n);
      EXPECT_EQ(to_hex(P), row[4]);
    } else if (op == "modmul") {
      Digits A = from_hex(row[2], n), B = from_hex(row[3], n), M = from_hex(row[4], n), R(n);
      GG11(R.data(), A.data(), B.data(), M.data(), n);
      EXPECT_EQ(to_hex(R), row[5]);
    } else if (op == "modexp") {
      const uint32_t ne = static_cast<uint32_t>(std::stoul(row[2]));
      Digits A = from_hex(row[3], n), E = from_hex(row[4], ne), M = from_hex(row[5], n), R(n);
      GG12(R.data(), A.data(), E.data(), ne, M.data(), n);
      EXPECT_EQ(to_hex(R), row[6]);
    } else if (op == "inv") {
      Digits A = from_hex(row[2], n), M = from_hex(row[3], n), R(n);
      GG13(R.data(), A.data(), M.data(), n);
      EXPECT_EQ(to_hex(R), row[4]);
    } else if (op == "gcd") {
      Digits A = from_hex(row[2], n), B = from_hex(row[3], n), R(n);
      GG14(R.data(), A.data(), B.data(), n);
      EXPECT_EQ(to_hex(R), row[4]);
    } else {
      ADD_FAILURE() << "unknown vector " << op;
    }
  }
  EXPECT_GT(rows.size(), 200u);
}

}  // namespace
