// The peer's B64 text codec.
#include <gtest/gtest.h>

#include "peer/peer.h"
#include "peer/tests/support/dev_fixture.h"
#include "peer/tests/support/test_support.h"

namespace {

using peer::Bytes;
using peer_test::Dev;
using peer_test::hex;
using peer_test::key_of;
using peer_test::random_data;

// An alphabet in plain order makes the group layout visible.
peer::Deployment plain_alphabet(uint32_t scramble) {
  peer::Deployment d;
  d.alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  d.scramble = scramble;
  return d;
}

TEST(PeerB64, Layout) {
  struct Case {
    uint32_t scramble, variant;
    const char* data;
    const char* text;
  } cases[] = {
      // Low six bits of each byte, then the top bit pairs 3, 2, 1: value 57, symbol "5".
      {0, 0, "c18243", "BCD5A"},
      // A partial word is only masked: the mask's low byte clears bit 0 of the first byte.
      {1, 0, "c18243", "ACD5A"},
      // Variant 1 rotates the alphabet by one; its mask 0x08000000 misses the three bytes.
      {0, 1, "c18243", "CDE6A"},
      // A whole word is rotated right by 3 (8 becomes 1) and masked (top byte 1).
      {0x01000000, 0, "08000000", "BAAABAAAB"},
      {0, 0, "00", "AAAAB"},
      {0, 0, "0000", "AAAAC"},
  };
  for (const Case& c : cases) {
    peer::Deployment d = plain_alphabet(c.scramble);
    std::string text, err;
    ASSERT_TRUE(peer::b64_encode(d, hex(c.data), c.variant, &text, &err)) << err;
    EXPECT_EQ(text, c.text) << c.data;
    Bytes back;
    ASSERT_TRUE(peer::b64_decode(d, text, c.variant, &back, &err)) << err;
    EXPECT_EQ(peer::to_hex(back), c.data);
  }
}

TEST_F(Dev, B64RoundTripsEveryLengthAndVariant) {
  for (uint32_t variant : {0u, 1u, 63u, 64u, 0x20u, 0x1e0u, 0xFFFFFFFFu}) {
    for (size_t n = 1; n <= 70; ++n) {
      Bytes data = random_data(n, static_cast<uint32_t>(n * 31 + variant));
      std::string text, err;
      ASSERT_TRUE(peer::b64_encode(dep, data, variant, &text, &err));
      ASSERT_EQ(text.size(), peer::b64_text_size(n));
      EXPECT_EQ(text.back(), "ABC"[n % 3]);
      Bytes back;
      ASSERT_TRUE(peer::b64_decode(dep, text, variant, &back, &err)) << err;
      ASSERT_EQ(back, data) << "n " << n << " variant " << variant;
      // The in-memory form with its zero byte decodes the same.
      ASSERT_TRUE(peer::b64_decode(dep, text + '\0', variant, &back, &err)) << err;
      ASSERT_EQ(back, data);
    }
  }
  // Variants 0 and 64 share the alphabet but not the scrambling word.
  std::string t0, t64, err;
  Bytes data = random_data(30, 5);
  ASSERT_TRUE(peer::b64_encode(dep, data, 0, &t0, &err));
  ASSERT_TRUE(peer::b64_encode(dep, data, 64, &t64, &err));
  EXPECT_NE(t0, t64);
}

TEST_F(Dev, B64FillerSymbolsAreIgnored) {
  // One data byte: the second and third symbols of the group carry only zero filler bytes.
  std::string text, err;
  ASSERT_TRUE(peer::b64_encode(dep, Bytes{0x5a}, 0, &text, &err));
  Bytes want, got;
  ASSERT_TRUE(peer::b64_decode(dep, text, 0, &want, &err));
  text[1] = dep.alphabet[17];
  text[2] = dep.alphabet[44];
  ASSERT_TRUE(peer::b64_decode(dep, text, 0, &got, &err));
  EXPECT_EQ(got, want);
}

TEST_F(Dev, B64DecodeRefusals) {
  const std::string g(dep.alphabet.substr(0, 4));
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "empty"},
      {"A", "not groups of four"},
      {g, "not groups of four"},
      {g + "D", "marker symbol \"D\""},
      {g + "AB", "not groups of four"},
      {g + "A" + std::string(1, '\0') + "xyz", "zero byte at offset 5"},
      {g + g.substr(0, 3) + "=A", "\"=\" at offset 7 is not a symbol"},
      {g + g.substr(0, 3) + "\xc3" + "A", "byte 0xc3 at offset 7"},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string err;
    EXPECT_FALSE(peer::b64_decode(dep, c.text, 0, &out, &err)) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  std::string text, err;
  EXPECT_FALSE(peer::b64_encode(dep, Bytes{}, 0, &text, &err));
}

// A code outside the alphabet is refused at every place of a group, in the chunks of four groups
// and in the groups after them, and named with its offset; a zero byte is named before it.
TEST_F(Dev, B64RefusesEveryBadCodeAtItsOffset) {
  std::string text, err;
  ASSERT_TRUE(peer::b64_encode(dep, random_data(3 * 21, 9), 0, &text, &err));  // 21 groups
  for (const char bad : {'=', '\x7f', '\x80', '\xc3', '\xff'}) {
    for (size_t at = 0; at + 1 < text.size(); ++at) {
      std::string t = text;
      t[at] = bad;
      Bytes out;
      ASSERT_FALSE(peer::b64_decode(dep, t, 0, &out, &err)) << at;
      EXPECT_NE(err.find(" at offset " + std::to_string(at) + " is not a symbol"),
                std::string::npos)
          << err;
      t[text.size() - 2] = '\0';
      ASSERT_FALSE(peer::b64_decode(dep, t, 0, &out, &err)) << at;
      EXPECT_NE(err.find("zero byte at offset " + std::to_string(text.size() - 2)),
                std::string::npos)
          << err;
    }
  }
}

// One rule for what may follow the marker, for the codec's text and a text envelope alike (the C
// library and Python reach text_open, the tool both): nothing, one line end or one zero byte.
// Anything else is refused, and the message names the bytes.
TEST_F(Dev, TextEndings) {
  const Bytes payload = random_data(21, 4);
  std::string text, err;
  ASSERT_TRUE(peer::text_seal(dep, 1, key_of(4), payload, &text, &err)) << err;
  const std::string zero(1, '\0');
  struct Case {
    std::string ending;
    const char* named;  // null: accepted
  } cases[] = {
      {"", nullptr},
      {"\n", nullptr},
      {"\r\n", nullptr},
      {zero, nullptr},
      {"\r", "ends in \"\\r\""},
      {"\n\n", "ends in \"\\n\\n\""},
      {"\r\n\n", "ends in \"\\r\\n\\n\""},
      {"\n\r\n", "ends in \"\\n\\r\\n\""},
      {zero + "\n", "ends in \"\\0\\n\""},
      {"\n" + zero, "ends in \"\\n\\0\""},
      {zero + zero, "ends in \"\\0\\0\""},
      {" ", "ends in \" \""},
      {"\t\n", "ends in \"\\t\\n\""},
      {std::string(40, ' '), "(40 bytes)"},
  };
  for (const Case& c : cases) {
    const std::string input = text + c.ending;
    size_t length = 0;
    const bool ok = peer::text_length(input.data(), input.size(), &length, &err);
    peer::Opened o;
    std::string open_err;
    const bool opened = peer::text_open(dep, input, &o, &open_err);
    Bytes decoded;
    std::string decode_err;
    const bool decoded_ok = peer::b64_decode(dep, input, 0, &decoded, &decode_err);
    if (c.named == nullptr) {
      EXPECT_TRUE(ok) << peer::to_hex(Bytes(c.ending.begin(), c.ending.end())) << err;
      EXPECT_EQ(length, text.size());
      EXPECT_TRUE(opened) << open_err;
      EXPECT_EQ(o.payload, payload);
      EXPECT_TRUE(decoded_ok) << decode_err;
    } else {
      EXPECT_FALSE(ok) << c.named;
      EXPECT_FALSE(opened) << c.named;
      EXPECT_FALSE(decoded_ok) << c.named;
      for (const std::string* e : {&err, &open_err, &decode_err}) {
        EXPECT_NE(e->find(c.named), std::string::npos) << *e;
        EXPECT_NE(e->find("one line end"), std::string::npos) << *e;
      }
    }
  }
}

}  // namespace
