#include "b64/b64.h"

#include <gtest/gtest.h>
#if defined(__arm__) && !defined(__aarch64__)
#include <sys/auxv.h>
#endif

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "b64/b64_internal.h"
#include "support/b64_old_codec.h"
#include "common/cpu.h"
#include "support/test_support.h"
#include "talvex_deployment.h"

namespace {

using talvex_test::HeapBuf;
using talvex_test::Random;

const int kCtx = 4;  // any non-null context will do for the codec

uint32_t rotr(uint32_t v, unsigned k) {
  k &= 31;
  return k == 0 ? v : (v >> k) | (v << (32 - k));
}

// Straightforward out-of-place encoder, written from the text format rather than from the
// codec: scramble a copy, then cut it into groups front to back.
std::string reference_encode(const std::vector<uint8_t>& data, uint32_t variant) {
  const std::string stored = TALVEX_B64_ALPHABET;
  const uint32_t k = static_cast<uint32_t>(TALVEX_B64_SCRAMBLE);
  const uint32_t mask = rotr(variant, 5) ^ (k << ((variant >> 5) & 15));
  const size_t n = data.size();
  std::vector<uint8_t> s(data);
  s.resize((n + 3) / 4 * 4, 0);
  for (size_t w = 0; w * 4 < n; ++w) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(s[4 * w + i]) << (8 * i);
    v = (4 * w + 4 <= n) ? rotr(v, 3) ^ mask : v ^ mask;
    for (int i = 0; i < 4; ++i) s[4 * w + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  s.resize(n);
  s.resize((n + 2) / 3 * 3, 0);  // zero filler of the last group
  auto sym = [&](unsigned value) { return stored[(value + (variant & 63)) % 64]; };
  std::string out;
  for (size_t g = 0; g < s.size(); g += 3) {
    const unsigned b0 = s[g], b1 = s[g + 1], b2 = s[g + 2];
    out += sym(b0 & 63);
    out += sym(b1 & 63);
    out += sym(b2 & 63);
    out += sym(((b0 >> 6) << 4) | ((b1 >> 6) << 2) | (b2 >> 6));
  }
  out += static_cast<char>('A' + n % 3);
  return out;
}

// Encodes data in an exactly sized buffer; returns the text without its zero byte.
std::string encode(const std::vector<uint8_t>& data, uint32_t variant) {
  const int32_t size = GC01(static_cast<uint32_t>(data.size()));
  HeapBuf buf(static_cast<size_t>(size));
  std::memcpy(buf.data(), data.data(), data.size());
  EXPECT_EQ(GA07(&kCtx, buf.data(), static_cast<uint32_t>(data.size()), variant), size);
  EXPECT_EQ(buf.data()[size - 1], 0);
  return std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(size - 1));
}

// Decodes text in an exactly sized zero-terminated buffer; returns GA08's result and, on
// success, the decoded bytes in out.
int32_t decode(const std::string& text, uint32_t variant, std::vector<uint8_t>* out) {
  HeapBuf buf(text, true);
  const int32_t n = GA08(&kCtx, buf.data(), variant);
  if (n >= 0 && out != nullptr) out->assign(buf.data(), buf.data() + n);
  return n;
}

TEST(B64Size, TextSizesAndRefusals) {
  struct Case {
    uint32_t n;
    int32_t size;
  } cases[] = {{1, 6},
               {2, 6},
               {3, 6},
               {4, 10},
               {5, 10},
               {6, 10},
               {7, 14},
               {1610612733u, 2147483646},
               {1610612734u, -1},
               {0xffffffffu, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(GC01(c.n), c.size) << c.n;
    EXPECT_EQ(GA06(&kCtx, c.n), c.size) << c.n;
  }
  EXPECT_EQ(GA06(&kCtx, 0), -1);
  EXPECT_EQ(GA06(nullptr, 5), -1);
}

TEST(B64Encode, LayoutOfTheText) {
  struct Case {
    uint32_t n;
    int32_t written;
    char marker;
  } cases[] = {{1, 6, 'B'}, {2, 6, 'C'}, {3, 6, 'A'}, {4, 10, 'B'}, {5, 10, 'C'}, {6, 10, 'A'}};
  for (const Case& c : cases) {
    HeapBuf buf(static_cast<size_t>(c.written));
    std::memset(buf.data(), 0x5a, buf.size);
    ASSERT_EQ(GC02(buf.data(), c.n, 0), c.written) << c.n;
    EXPECT_EQ(buf.data()[c.written - 2], c.marker) << c.n;
    EXPECT_EQ(buf.data()[c.written - 1], 0) << c.n;
    for (int32_t i = 0; i < c.written - 2; ++i) {
      EXPECT_NE(std::strchr(B6417, buf.data()[i]), nullptr) << c.n << " at " << i;
    }
  }
}

// Texts worked out independently for the development deployment (a dev-deployment test).
TEST(B64Encode, KnownTextsOfTheDevelopmentDeployment) {
  ASSERT_TRUE(std::string(B6417) ==
                  "mWf1hv3M_8s2XTiDbxHBJPancV-qrFgyU6C4eRuwjtl9oLGQKNYI05kZ7zpOdSAE" &&
              static_cast<uint32_t>(TALVEX_B64_SCRAMBLE) == 0x457448bau)
      << "the library was built with another deployment than the development one";
  struct Case {
    std::vector<uint8_t> data;
    uint32_t variant;
    const char* text;
  } cases[] = {
      {{'H', 'e', 'l', 'l', 'o'}, 0, "BhzD_PmrC"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, "-_JUv-_HJvqG8PhWA"},
      {{0xff}, 0, "vmmbB"},
      {{0x00, 0x01}, 0, "p8meC"},
      {{'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'}, 5, "c8AJRdHaP_dK2A31A"},
      {{0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86}, 0x12345678u, "2QOxIy-5L77cB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.data, c.variant), c.text);
    std::vector<uint8_t> back;
    EXPECT_EQ(decode(c.text, c.variant, &back), static_cast<int32_t>(c.data.size()));
    EXPECT_EQ(back, c.data);
  }
}

TEST(B64Codec, RoundTripsMatchTheReferenceForEveryLengthAndVariant) {
  std::mt19937 rng(7);
  const uint32_t variants[] = {0, 1, 31, 63, 64, 65, 0x3e0, 0xdeadbeefu, 0xffffffffu};
  for (uint32_t v : variants) {
    for (size_t n = 1; n <= 100; ++n) {
      const std::vector<uint8_t> data = Random(n, rng);
      const std::string text = encode(data, v);
      ASSERT_EQ(text, reference_encode(data, v)) << "n=" << n << " v=" << v;
      std::vector<uint8_t> back;
      ASSERT_EQ(decode(text, v, &back), static_cast<int32_t>(n)) << "n=" << n << " v=" << v;
      ASSERT_EQ(back, data) << "n=" << n << " v=" << v;
    }
  }
}

TEST(B64Tables, VariantSelectsRotationAndMask) {
  B64Tables t0, t64, t5;
  B6413(&t0, 0, 1);
  B6413(&t64, 64, 0);
  B6413(&t5, 5, 1);
  EXPECT_EQ(std::memcmp(t0.alphabet, B6417, 64), 0);
  EXPECT_EQ(t0.mask, static_cast<uint32_t>(TALVEX_B64_SCRAMBLE));
  EXPECT_EQ(std::memcmp(t64.alphabet, t0.alphabet, 64), 0);
  EXPECT_NE(t64.mask, t0.mask);
  EXPECT_EQ(std::memcmp(t5.alphabet, B6417 + 5, 59), 0);
  EXPECT_EQ(std::memcmp(t5.alphabet + 59, B6417, 5), 0);
  for (int i = 0; i < 128; ++i) {
    const char* at = i == 0 ? nullptr : std::strchr(B6417, i);
    const int expected = at == nullptr ? 64 : static_cast<int>((at - B6417 + 59) % 64);
    EXPECT_EQ(t5.reverse[i], expected) << i;
  }
}

TEST(B64Decode, MarkerAndTerminatorRules) {
  std::string g;  // four alphabet symbols, none of them a marker letter
  for (const char* c = B6417; g.size() < 4; ++c) {
    if (*c < 'A' || *c > 'C') g += *c;
  }
  struct Case {
    std::string text;
    int32_t result;
  } cases[] = {
      {"", -1},         {"A", -1},
      {"B", -1},        {g, -1},
      {g + "D", -1},    {g + "@", -1},
      {g + "A", 3},     {g + "B", 1},
      {g + "C", 2},     {g + g + "A", 6},
      {g + g + "B", 4}, {g + "A" + g, -1},
      {g + "Ax", -1},   {g.substr(0, 3), -1},
      {g + "xyz", -1},  {g + g.substr(0, 1) + "A", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.text, 0, nullptr), c.result) << '"' << c.text << '"';
  }
}

// Bytes after the terminating zero are never read: each text sits at the very end of its heap
// block, and a text with a zero inside decodes exactly like its prefix.
TEST(B64Decode, NothingPastTheTerminatingZero) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
  const std::string text = encode(data, 0);
  std::vector<uint8_t> back;
  EXPECT_EQ(decode(text, 0, &back), 7);
  EXPECT_EQ(back, data);
  std::string with_tail = text;
  with_tail += '\0';
  with_tail += "garbage";
  HeapBuf buf(with_tail, false);  // no byte after "garbage" either
  EXPECT_EQ(GC03(buf.data(), 0), 7);
  EXPECT_EQ(std::memcmp(buf.data() + text.size() + 1, "garbage", 7), 0);
}

TEST(B64Decode, FillerSymbolsDoNotMatter) {
  std::mt19937 rng(11);
  for (size_t n : {1, 2, 4, 5, 7, 8, 13, 14, 47}) {
    const std::vector<uint8_t> data = Random(n, rng);
    const std::string text = encode(data, 3);
    const size_t last = (n / 3) * 4;  // start of the incomplete last group
    const unsigned r = n % 3;
    B64Tables t;
    B6413(&t, 3, 1);
    for (int trial = 0; trial < 20; ++trial) {
      std::string changed = text;
      for (unsigned i = r; i < 3; ++i)
        changed[last + i] = static_cast<char>(t.alphabet[rng() % 64]);
      // The fourth symbol keeps the top bit pairs of the data bytes, the rest is filler.
      const unsigned keep = r == 1 ? 0x30 : 0x3c;
      const unsigned e3 =
          (t.reverse[static_cast<uint8_t>(text[last + 3])] & keep) | (rng() & ~keep & 63);
      changed[last + 3] = static_cast<char>(t.alphabet[e3]);
      std::vector<uint8_t> back;
      ASSERT_EQ(decode(changed, 3, &back), static_cast<int32_t>(n));
      ASSERT_EQ(back, data) << "n=" << n;
    }
  }
}

// A code outside the alphabet, below 128 or not, has the value 64 in every position.
TEST(B64Decode, SymbolsOutsideTheAlphabet) {
  B64Tables t;
  B6413(&t, 0, 1);
  const uint8_t a = static_cast<uint8_t>(B6417[0]);   // value 0
  const uint8_t z = static_cast<uint8_t>(B6417[63]);  // value 63
  const uint8_t top = t.alphabet[32];                 // value 32: top bits 10 for byte 0
  const uint8_t outside[] = {'!', '=', 0x7f, 0x80, 0xc3, 0xff};
  for (uint8_t c : outside) {
    uint8_t in[4] = {c, a, c, a};
    uint8_t out[3];
    B6415(&t, in, out);
    EXPECT_EQ(out[0], 0x40) << int(c);  // low six bits zero, bit 6 set
    EXPECT_EQ(out[1], 0x00) << int(c);
    EXPECT_EQ(out[2], 0x40) << int(c);
    uint8_t in2[4] = {c, a, a, top};
    B6415(&t, in2, out);
    EXPECT_EQ(out[0], 0xc0) << int(c);  // bit 7 from the fourth symbol
    uint8_t in3[4] = {z, z, z, c};
    B6415(&t, in3, out);
    EXPECT_EQ(out[0], 0x3f) << int(c);  // 64 in the fourth place gives no top bits
    EXPECT_EQ(out[1], 0x3f) << int(c);
    EXPECT_EQ(out[2], 0x3f) << int(c);
  }
  std::string text = "\x80\xff!\xfe";
  text += "A";
  EXPECT_EQ(decode(text, 0, nullptr), 3);
}

TEST(B64Guards, RefusedArguments) {
  alignas(4) uint8_t buf[16] = {'x', 'y', 'z'};
  EXPECT_EQ(GA07(nullptr, buf, 3, 0), -1);
  EXPECT_EQ(GA07(&kCtx, buf + 1, 3, 0), -1);
  EXPECT_EQ(GA07(&kCtx, buf, 0, 0), -1);
  EXPECT_EQ(GA07(&kCtx, nullptr, 3, 0), -1);
  EXPECT_EQ(GC02(buf, 0, 0), -1);
  EXPECT_EQ(GC02(nullptr, 3, 0), -1);
  EXPECT_EQ(buf[0], 'x');             // refusals write nothing
  EXPECT_EQ(GC02(buf + 1, 3, 0), 6);  // the unguarded level takes any address
  ASSERT_EQ(GA07(&kCtx, buf, 3, 0), 6);
  EXPECT_EQ(GA08(nullptr, buf, 0), -1);
  EXPECT_EQ(GA08(&kCtx, buf + 1, 0), -1);
  EXPECT_EQ(GA08(&kCtx, nullptr, 0), -1);
  EXPECT_EQ(GC03(nullptr, 0), -1);
  EXPECT_EQ(GA08(&kCtx, buf, 0), 3);
}

TEST(B64Bytes, BackwardCopyAndFill) {
  uint8_t b[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  B6412(b + 1, b, 4);  // backward copy: overlapping towards higher addresses is safe
  EXPECT_EQ(std::memcmp(b, "aabcdf", 6), 0);
  B6412(b, b + 3, 0);
  B6411(b + 2, 0x17a, 3);
  EXPECT_EQ(std::memcmp(b, "aazzzf", 6), 0);
  B6411(b, 0, 0);
  EXPECT_EQ(b[0], 'a');
}

// Random and hostile texts of many lengths, each in an exactly sized zero-terminated heap
// block: the decoder gives -1 or a count that fits the text, and never touches the block's end.
TEST(B64Decode, HostileTextsStayInsideTheirBuffer) {
  std::mt19937 rng(2024);
  const std::string symbols = std::string(B6417) + "ABC";
  for (int round = 0; round < 20000; ++round) {
    const size_t len = rng() % 200;
    std::string text(len, '\0');
    const int style = round % 4;
    for (char& c : text) {
      switch (style) {
        case 0:
          c = static_cast<char>(rng() % 255 + 1);
          break;  // any non-zero byte
        case 1:
          c = symbols[rng() % symbols.size()];
          break;  // alphabet and markers
        case 2:
          c = static_cast<char>(rng() % 2 ? 0x80 | rng() : 'A' + rng() % 3);
          break;
        default:
          c = static_cast<char>(rng() % 256);
          break;  // zeros inside too
      }
    }
    if (style == 1 && len >= 5) {  // many of these end in a well-formed marker
      text.resize(len / 4 * 4);
      text += static_cast<char>('A' + rng() % 3);
    }
    HeapBuf buf(text, true);
    const int32_t n = GC03(buf.data(), static_cast<uint32_t>(rng()));
    ASSERT_GE(n, -1);
    ASSERT_LE(n, static_cast<int32_t>(text.size() * 3 / 4));
  }
}

}  // namespace

namespace {

// The decoder as its building blocks put it together: B6415 group by group from the first,
// the marker rules, then B6420. Returns the count or -1, leaving the buffer as GC03 must.
int32_t blocks_decode(uint8_t* text, uint32_t variant) {
  B64Tables t;
  B6413(&t, variant, 1);
  size_t g = 0;
  while (text[4 * g] != 0 && text[4 * g + 1] != 0 && text[4 * g + 2] != 0 && text[4 * g + 3] != 0) {
    B6415(&t, text + 4 * g, text + 3 * g);
    ++g;
  }
  const uint8_t marker = text[4 * g];
  if (g == 0 || marker < 'A' || marker > 'C' || text[4 * g + 1] != 0) return -1;
  const uint32_t n = static_cast<uint32_t>(3 * g - (marker == 'A' ? 0 : 'D' - marker));
  B6420(&t, text, n);
  return static_cast<int32_t>(n);
}

}  // namespace

// Long texts go through the decoder four groups at a time; whatever the text (plain symbols,
// codes of 128 and above, a bad marker, a zero early), GC03 must leave the same bytes and give
// the same result as the building blocks, refusals included.
TEST(B64Decode, AgreesWithItsBuildingBlocksOnLongTexts) {
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    const uint32_t variant = rng();
    const size_t n = 1 + rng() % 160;
    std::string text = encode(Random(n, rng), variant);
    switch (round % 5) {
      case 0:
        break;  // well formed
      case 1:
        text[rng() % text.size()] = static_cast<char>(0x80 | rng());
        break;  // high code
      case 2:
        text.back() = 'D';
        break;  // bad marker
      case 3:
        text[rng() % text.size()] = '\0';
        break;  // zero inside
      default:
        text[rng() % text.size()] = static_cast<char>(rng() % 127 + 1);
        break;
    }
    HeapBuf mine(text, true), theirs(text, true);
    const int32_t want = blocks_decode(theirs.data(), variant);
    ASSERT_EQ(GC03(mine.data(), variant), want) << "round " << round;
    // On success the count's bytes matter; on refusal the whole front the decoder wrote.
    const size_t cmp = want >= 0 ? static_cast<size_t>(want) : text.size() / 4 * 3;
    ASSERT_EQ(std::memcmp(mine.data(), theirs.data(), cmp), 0) << "round " << round;
  }
}

namespace {

// The two paths of the codec, the portable one and the vector one where this CPU has it; a CPU
// that should have the vector path and lacks it fails the test rather than testing one path
// twice.
std::vector<bool> codec_paths() {
  bool expect_simd = false;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  expect_simd = __builtin_cpu_supports("ssse3");
#elif defined(__aarch64__)
  expect_simd = true;
#elif defined(__arm__)
  expect_simd = (getauxval(AT_HWCAP) & (1ul << 12)) != 0;  // HWCAP_NEON
#endif
  EXPECT_EQ((talvex::cpu_detect() & talvex::kCpuVector) != 0, expect_simd);
  std::vector<bool> paths = {false};
  if (expect_simd) paths.push_back(true);
  return paths;
}

const uint32_t kVariants[] = {0u, 1u, 37u, 64u, 0x9E3779B9u};

}  // namespace

// The constant-time lookups give the table entries, for every value and every code.
TEST(B64Lookup, SymbolsAndValuesAsTheTables) {
  B64Tables t;
  for (uint32_t variant : {0u, 5u}) {
    B6413(&t, variant, 1);
    for (uint32_t v = 0; v < 64; ++v) EXPECT_EQ(talvex::b64_symbol(t.alphabet, v), t.alphabet[v]);
    for (uint32_t c = 0; c < 256; ++c) {
      EXPECT_EQ(talvex::b64_value(t.reverse, c), c < 128 ? t.reverse[c] : 64u) << c;
    }
  }
}

// Encoding on every path equals the old codec for random data of every length from 1 to 300:
// the same result and the same buffer, the bytes after the data included.
TEST(B64Paths, EncodingEqualsTheOldCodecForEveryLength) {
  std::mt19937 rng(1804);
  for (bool simd : codec_paths()) {
    for (uint32_t variant : kVariants) {
      for (uint32_t n = 1; n <= 300; ++n) {
        const size_t size = static_cast<size_t>(GC01(n)) + 3;
        std::vector<uint8_t> start = Random(size, rng);
        std::vector<uint8_t> mine = start, theirs = start;
        const int32_t want = old_b64::old_GC02(theirs.data(), n, variant);
        ASSERT_EQ(talvex::b64_encode(mine.data(), n, variant, simd), want)
            << "n=" << n << " simd=" << simd;
        ASSERT_EQ(mine, theirs) << "n=" << n << " variant=" << variant << " simd=" << simd;
      }
    }
  }
}

// Decoding on every path equals the old codec: on the texts of random data of every length from
// 1 to 300, on random texts (any non-zero bytes, codes of 128 and above among them, with and
// without a marker), and on the refusals; the same result and the same buffer.
TEST(B64Paths, DecodingEqualsTheOldCodecOnTextsAndRefusals) {
  std::mt19937 rng(1805);
  std::vector<std::string> texts = {"",       "A",         "B",       "C",     "D",
                                    "ABCD",   "ABCDA",     "ABCDB",   "ABCDC", "ABCDD",
                                    "ABCDAx", "ABCDEFGHA", "ABCDEFGH"};
  for (uint32_t n = 1; n <= 300; ++n) {
    const uint32_t variant = kVariants[n % 5];
    std::vector<uint8_t> buf = Random(static_cast<size_t>(GC01(n)), rng);
    ASSERT_EQ(old_b64::old_GC02(buf.data(), n, variant), GC01(n));
    texts.push_back(std::string(reinterpret_cast<const char*>(buf.data())));
    // Random non-zero bytes of the same length, then the marker of the length or none.
    std::string noise(buf.size() - 2, 'x');
    for (char& c : noise) c = static_cast<char>(rng() % 255 + 1);
    texts.push_back(noise + static_cast<char>('A' + n % 3));
    texts.push_back(noise);
    // A zero early: decoding stops there.
    std::string cut = texts[texts.size() - 3];
    cut[rng() % cut.size()] = '\0';
    texts.push_back(std::string(cut.c_str()) + std::string(1, '\0') + "ABCDA");
  }
  for (bool simd : codec_paths()) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const uint32_t variant = kVariants[i % 5];
      std::vector<uint8_t> start(texts[i].begin(), texts[i].end());
      start.push_back(0);
      std::vector<uint8_t> mine = start, theirs = start;
      const int32_t want = old_b64::old_GC03(theirs.data(), variant);
      ASSERT_EQ(talvex::b64_decode(mine.data(), variant, simd), want)
          << "text " << i << " simd=" << simd;
      ASSERT_EQ(mine, theirs) << "text " << i << " simd=" << simd;
    }
  }
}
