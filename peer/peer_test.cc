// Unit tests of the peer module on its own.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "peer/internal.h"
#include "peer/peer.h"

namespace {

using peer::Bytes;
using peer::Key16;

// Directory holding deployment.json, seal-key.pem and open-key.pem. The three belong together:
// each key is loaded against the moduli of that deployment, and DeploymentValues and
// DeploymentRefusals spell out pieces of the file, so replacing it means updating those literals
// as well.
const std::string kDevDir = TALVEX_DEV_DEPLOYMENT_DIR;

// A bad literal is recorded as a failure but does not stop the test, since EXPECT is used in a
// function that returns a value.
Bytes hex(const std::string& s) {
  Bytes b;
  EXPECT_TRUE(peer::from_hex(s, &b)) << s;
  return b;
}

// Repeatable data: the generator's sequence is fixed by its seed, and each byte is the low eight
// bits of one draw. The same seed with a larger n therefore gives the same bytes followed by more.
Bytes random_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A repeatable key, equal to the first 16 bytes of random_data with the same seed. Tests therefore
// mostly give key and payload different seeds, such as n + 77 and n.
Key16 key_of(uint32_t seed) {
  Bytes b = random_data(16, seed);
  Key16 k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Loads the development deployment and both private keys once for all tests of the suite. The
// members are static and shared, so a test that needs other values changes a copy of dep, never
// dep itself.
class Dev : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    // The deployment comes first because each key is checked against one of its moduli. ASSERT
    // leaves only this function, so the keys after a failed step stay null.
    ASSERT_TRUE(peer::load_deployment(kDevDir + "/deployment.json", &dep, &err)) << err;
    seal_key = peer::load_private_key(kDevDir + "/seal-key.pem", dep, peer::KeyRole::kSeal, &err);
    ASSERT_NE(seal_key, nullptr) << err;
    open_key = peer::load_private_key(kDevDir + "/open-key.pem", dep, peer::KeyRole::kOpen, &err);
    ASSERT_NE(open_key, nullptr) << err;
  }
  static void TearDownTestSuite() {
    peer::free_private_key(seal_key);
    peer::free_private_key(open_key);
  }
  static peer::Deployment dep;
  static peer::PrivateKey* seal_key;
  static peer::PrivateKey* open_key;
};
// Static members need these definitions outside the class; the null keys are the state before
// SetUpTestSuite has run.
peer::Deployment Dev::dep;
peer::PrivateKey* Dev::seal_key = nullptr;
peer::PrivateKey* Dev::open_key = nullptr;

// ---- Block cipher ----

TEST(PeerAes, VectorsInBothPlacements) {
  // The last row has the same key and plaintext as the second but the other placement and a
  // different ciphertext, as do the third and the first, so an implementation that ignored the
  // placement would fail.
  struct Case {
    const char *key, *plain, *cipher;
    peer::Placement placement;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a", peer::Placement::kColumns},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32", peer::Placement::kColumns},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "e1d227ab688d61bbb44cec6257a9632b", peer::Placement::kRows},
      {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "19c4b0e637600bb4c02a4524c1d680a1", peer::Placement::kRows},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "b822fe476f13f2ca8211ed45e3375882", peer::Placement::kRows},
  };
  for (const Case& c : cases) {
    Bytes key = hex(c.key), plain = hex(c.plain), out(16);
    peer::aes_encrypt_block(key.data(), plain.data(), out.data(), c.placement);
    EXPECT_EQ(peer::to_hex(out), c.cipher) << c.key << " " << c.plain;
    // Input and output are the same buffer here, so the textbook decryption must also work in
    // place.
    peer::aes_decrypt_block(key.data(), out.data(), out.data(), c.placement);
    EXPECT_EQ(peer::to_hex(out), c.plain);
  }
}

// In column placement the textbook cipher is standard AES-128: compare with libcrypto.
TEST(PeerAes, ColumnPlacementIsStandardAes) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (uint32_t i = 0; i < 64; ++i) {
    // The libcrypto output gets 32 bytes because an update call may in general need room for up to
    // a block beyond its input; only the first 16 are compared.
    Bytes key = random_data(16, i), plain = random_data(16, 1000 + i), want(32), got(16);
    int len = 0;
    // The context is reused for all 64 rounds, and this call gives it the new key each time.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, want.data(), &len, plain.data(), 16), 1);
    ASSERT_EQ(len, 16);
    peer::aes_encrypt_block(key.data(), plain.data(), got.data(), peer::Placement::kColumns);
    EXPECT_EQ(peer::to_hex(got), peer::to_hex(want.data(), 16));
    peer::aes_decrypt_block(key.data(), got.data(), got.data(), peer::Placement::kColumns);
    EXPECT_EQ(got, plain);
  }
  EVP_CIPHER_CTX_free(ctx);
}

TEST(PeerAes, EcbIsBlockwiseAndInverts) {
  Key16 key = key_of(7);
  // Three blocks. Making the third equal to the first shows that no chaining takes place: equal
  // plaintext blocks must give equal ciphertext blocks wherever they stand.
  Bytes data = random_data(48, 8);
  std::copy(data.begin(), data.begin() + 16, data.begin() + 32);  // blocks 0 and 2 equal
  Bytes enc = data;
  peer::aes_ecb_encrypt(key, enc.data(), enc.size());
  EXPECT_TRUE(std::equal(enc.begin(), enc.begin() + 16, enc.begin() + 32));
  // The middle block is encrypted alone with the textbook row-placement rounds and must equal its
  // place in the ECB output, which ties the fast function to the reference one.
  Bytes one(data.begin() + 16, data.begin() + 32);
  peer::aes_encrypt_block(key.data(), one.data(), one.data(), peer::Placement::kRows);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), enc.begin() + 16));
  peer::aes_ecb_decrypt(key, enc.data(), enc.size());
  EXPECT_EQ(enc, data);
}

// The envelopes' ECB runs on a faster path (the processor's AES instructions, or tables):
// each must equal the textbook rounds block by block, in both directions, for every number of
// blocks around the four-block steps. On x86-64 both paths must be there to be tested.
TEST(PeerAes, FastPathsEqualTextbookRounds) {
  using peer::detail::AesPath;
  // The order matters: off x86-64 the last entry is removed, and that must be the one that uses
  // the processor's instructions.
  std::vector<AesPath> paths = {AesPath::kTable, AesPath::kAesNi};
#if !defined(__x86_64__)
  paths.pop_back();
#endif
  for (AesPath path : paths) {
    // A missing path fails the test instead of being skipped, so a processor without the
    // instructions cannot pass with only the table path compared.
    ASSERT_TRUE(peer::detail::aes_path_available(path)) << static_cast<int>(path);
    for (uint32_t i = 0; i < 120; ++i) {
      // Sizes run from 0 to 9 blocks, twelve keys for each. That covers empty input, fewer than
      // four blocks, exactly four and eight, and a remainder after them, for example 9 = 4 + 4 +
      // 1.
      const size_t size = 16 * (i % 10);
      Key16 key = key_of(i);
      Bytes data = random_data(size, 500 + i), enc(size), dec(size), want(size);
      // The expected ciphertext is built one block at a time with the textbook rounds. With size 0
      // the loop does not run, so no element of an empty vector is touched.
      for (size_t b = 0; b < size; b += 16) {
        peer::aes_encrypt_block(key.data(), &data[b], &want[b], peer::Placement::kRows);
      }
      peer::detail::aes_ecb_on(path, false, key, data.data(), enc.data(), size);
      ASSERT_EQ(peer::to_hex(enc), peer::to_hex(want)) << static_cast<int>(path) << " " << i;
      peer::detail::aes_ecb_on(path, true, key, enc.data(), dec.data(), size);
      ASSERT_EQ(dec, data) << static_cast<int>(path) << " " << i;
      peer::detail::aes_ecb_on(path, true, key, enc.data(), enc.data(), size);  // in place
      ASSERT_EQ(enc, data) << static_cast<int>(path) << " " << i;
    }
  }
}

// ---- CRC lanes ----

TEST(PeerCrc, CheckValues) {
  // In "123456789" lane 0 takes "159", lane 1 "26", lane 2 "37" and lane 3 "48". In "abc" the
  // first three lanes take one byte each and lane 3 takes none, so it is 0.
  struct Case {
    std::string text;
    std::array<uint32_t, 4> lanes;
  } cases[] = {
      {"", {0, 0, 0, 0}},
      {"abc", {0xE8B7BE43, 0x71BEEFF9, 0x06B9DF6F, 0x00000000}},
      {"123456789", {0x27DC1C0B, 0x6313D317, 0x0D0FD2C0, 0xD2F15996}},
  };
  for (const Case& c : cases) {
    auto got = peer::crc_lanes(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    EXPECT_EQ(got, c.lanes) << c.text;
  }
}

// Every length around the sixteen-byte steps, against zlib over each lane gathered by hand.
TEST(PeerCrc, LanesEqualZlibPerLane) {
  // Lengths 0 to 3 leave some lanes empty and other lengths leave them uneven: with n = 6, lanes 0
  // and 1 hold two bytes and lanes 2 and 3 hold one.
  for (size_t n = 0; n <= 100; ++n) {
    const Bytes data = random_data(n, static_cast<uint32_t>(n));
    std::array<uint32_t, 4> want{};
    for (size_t k = 0; k < 4; ++k) {
      Bytes lane;
      for (size_t i = k; i < n; i += 4) lane.push_back(data[i]);
      // zlib's running value starts at 0 and stays 0 when the lane has no bytes, which is the
      // value crc_lanes gives an empty lane.
      want[k] = static_cast<uint32_t>(crc32(0, lane.data(), static_cast<uInt>(lane.size())));
    }
    EXPECT_EQ(peer::crc_lanes(data.data(), n), want) << n;
  }
}

// ---- B64 text ----

// An alphabet in plain order makes the group layout visible.
peer::Deployment plain_alphabet(uint32_t scramble) {
  // Only the fields that the B64 tests need are set; the others stay zero. Symbol values can be
  // read off directly: "A" is 0, "a" is 26, "0" is 52, "-" is 62 and "_" is 63.
  peer::Deployment d;
  d.alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  d.scramble = scramble;
  return d;
}

TEST(PeerB64, Layout) {
  // The row with bytes 08 00 00 00 in full: as a little-endian word this is 8, rotated right by 3
  // it is 1, and with the mask it becomes 0x01000001, bytes 01 00 00 01. The first three give
  // "BAAA", the last with two filler bytes gives "BAAA", and four bytes leave one over, so the
  // marker is "B". The rotated alphabet of variant 1 does not affect the marker, which stays "A"
  // in that row.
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
  // The variants sit at the edges of the alphabet rotation (0, 1, 63, and 64 where it wraps round)
  // and also include larger values, up to the largest 32-bit one.
  for (uint32_t variant : {0u, 1u, 63u, 64u, 0x20u, 0x1e0u, 0xFFFFFFFFu}) {
    // Seventy lengths cover each remainder by 3, which sets the marker, together with each
    // remainder by 4, which leaves bytes outside the last whole word.
    for (size_t n = 1; n <= 70; ++n) {
      Bytes data = random_data(n, static_cast<uint32_t>(n * 31 + variant));
      std::string text, err;
      ASSERT_TRUE(peer::b64_encode(dep, data, variant, &text, &err));
      ASSERT_EQ(text.size(), peer::b64_text_size(n));
      // The marker is the byte count modulo 3: 6 bytes end in "A", 7 in "B" and 8 in "C". The
      // decoder needs it to know how many bytes of the last group are data.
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
  // Without this, a codec that reduced the variant modulo 64 before deriving the scrambling word
  // would still pass the round trips above.
  EXPECT_NE(t0, t64);
}

TEST_F(Dev, B64FillerSymbolsAreIgnored) {
  // One data byte: the second and third symbols of the group carry only zero filler bytes.
  std::string text, err;
  ASSERT_TRUE(peer::b64_encode(dep, Bytes{0x5a}, 0, &text, &err));
  Bytes want, got;
  ASSERT_TRUE(peer::b64_decode(dep, text, 0, &want, &err));
  // Data sits only in the first symbol (the low six bits) and in part of the fourth (the top two
  // bits), so replacing these two must not change the decoded byte.
  text[1] = dep.alphabet[17];
  text[2] = dep.alphabet[44];
  ASSERT_TRUE(peer::b64_decode(dep, text, 0, &got, &err));
  EXPECT_EQ(got, want);
}

TEST_F(Dev, B64DecodeRefusals) {
  // One well-formed group to build on. Offsets in the messages count from the start of the text: a
  // group and three symbols are 7 characters, so the bad character after them is at offset 7.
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
      {g + "A\n", "not groups of four"},
  };
  // The text is printed for a case that is wrongly accepted; otherwise the message must contain
  // the expected part, not equal it.
  for (const Case& c : cases) {
    Bytes out;
    std::string err;
    EXPECT_FALSE(peer::b64_decode(dep, c.text, 0, &out, &err)) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  std::string text, err;
  // Empty data has no text form, so the encoder refuses it just as the decoder refuses an empty
  // text.
  EXPECT_FALSE(peer::b64_encode(dep, Bytes{}, 0, &text, &err));
}

// ---- Deployment file ----

TEST_F(Dev, DeploymentValues) {
  EXPECT_EQ(dep.v1_multiplier, 0xe96au);
  EXPECT_EQ(dep.v2_step, 0x3du);
  EXPECT_EQ(dep.alphabet.substr(0, 4), "mWf1");
  EXPECT_EQ(dep.scramble, 0x457448bau);
  // The first byte of one modulus and the last byte of the other fix the order: the first two
  // hexadecimal digits of the file land in index 0 and the last two in index 127.
  EXPECT_EQ(dep.seal_modulus[0], 0xC4);
  EXPECT_EQ(dep.open_modulus[127], 0x4B);
  peer::Deployment again;
  std::string err;
  // Writing the deployment and parsing it again must lose nothing. The texts are compared because
  // Deployment has no equality operator.
  ASSERT_TRUE(peer::parse_deployment(peer::deployment_json(dep), "x", &again, &err)) << err;
  EXPECT_EQ(peer::deployment_json(again), peer::deployment_json(dep));
}

TEST_F(Dev, DeploymentRefusals) {
  const std::string base = read_file(kDevDir + "/deployment.json");
  const std::string alpha = dep.alphabet;
  // The first 16 digits of the sealing modulus, enough to find it in the file. The cases shorten
  // it by one digit or replace its leading C4 with 44, which clears the top bit.
  const std::string seal = "C4BFFB040EDBE72F";
  // Makes each bad text from the good file by one replacement of the first match. When the text to
  // replace is absent, the check records it and replace throws, so a case cannot quietly test the
  // unchanged file.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // An empty message marks a text that must be accepted: "0x00e7" has extra leading zeros, but its
  // value still fits in 8 bits, unlike "0x1e7". The repeated symbol in the alphabet case is "m",
  // which is also the alphabet's first.
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {"{", "(file): not well-formed JSON"},
      {"[]", "(file): must hold one JSON object"},
      {with("\"b64\"", "\"b46\""), "b46: unknown field"},
      {with("\"offset\": \"0xe7\"", "\"offst\": \"0xe7\""), "aes_wrap_v1.offst: unknown field"},
      {with(", \"step\": \"0x3d\"", ""), "aes_wrap_v2.step: missing"},
      {with("\"0xe7\"", "\"0x1e7\""), "aes_wrap_v1.offset: must fit in 8 bits"},
      {with("\"0xe7\"", "\"0x00e7\""), ""},
      {with("\"0xe7\"", "\"e7\""), "aes_wrap_v1.offset: must be \"0x\" followed by"},
      {with("\"0xe7\"", "231"), "aes_wrap_v1.offset: must be a string"},
      {with("\"0x457448ba\"", "\"0x1457448ba\""), "b64.scramble: must fit in 32 bits"},
      {with("\"0x1a36\"", "\"0x1a3g\""), "aes_wrap_v2.multiplier: must be \"0x\""},
      {with(alpha, alpha.substr(1)), "b64.alphabet: must have exactly 64 symbols, got 63"},
      {with(alpha, alpha.substr(0, 63) + "m"), "symbol \"m\" appears more than once"},
      {with(alpha, alpha.substr(0, 63) + "+"), "symbol \"+\" at position 63 is not one of"},
      {with(seal, seal.substr(1)), "rsa.seal_modulus: must have exactly 256 hexadecimal digits"},
      {with(seal, "44BFFB040EDBE72F"), "rsa.seal_modulus: top bit must be set"},
      {with("8DFEC4B\"", "8DFEC4A\""), "rsa.open_modulus: must be odd"},
      {with("\"rsa\": {", "\"rsa\": 5, \"x\": {"), "x: unknown field"},
      // A member given twice, also when one of them is spelled with escapes.
      {with("\"offset\": \"0xe7\"", "\"offset\": \"0xe7\", \"offset\": \"0xe7\""),
       "aes_wrap_v1.offset: given twice"},
      {with("\"multiplier\": \"0x1a36\"",
            "\"multiplier\": \"0x1a36\", \"multipl\\u0069er\": \"0x1a37\""),
       "aes_wrap_v2.multiplier: given twice"},
      {with("\"rsa\": {", "\"b64\": {}, \"rsa\": {"), "b64: given twice"},
      {with("\"rsa\": {", "\"x\": [[[[[[[[[[[[1]]]]]]]]]]]], \"rsa\": {"), "(file): nested deeper"},
      {base + std::string(70000, ' '), "(file): larger than 65536 bytes"},
      // Outside bytes are quoted escaped: the message stays one line of plain characters.
      {with("\"0xe7\"", "\"0x\\u001b[2J\\\\\""), "got \"0x\\x1b[2J\\x5c\""},
      {with("\"offset\"", "\"off\\nset\""), "aes_wrap_v1.off\\x0aset: unknown field"},
  };
  for (const Case& c : cases) {
    peer::Deployment d;
    std::string err;
    bool ok = peer::parse_deployment(c.json, "F", &d, &err);
    if (*c.message == '\0') {
      EXPECT_TRUE(ok) << err;
      continue;
    }
    EXPECT_FALSE(ok) << c.message;
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // message begins with the given name.
    EXPECT_EQ(err.rfind("deployment F: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Holds for each refusal, not only the ones with control characters in the input: a message is
    // a single line of printable ASCII.
    for (char ch : err) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << err;
  }
  peer::Deployment d;
  std::string err;
  EXPECT_FALSE(peer::load_deployment("/nonexistent/deployment.json", &d, &err));
  EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
}

// ---- AES and text envelopes ----

TEST_F(Dev, AesEnvelopeRoundTrips) {
  // Lengths 1 to 200 pass through each fill of the last block many times, including full blocks
  // without padding. Of the two large ones, 4096 fills its blocks and 100003 leaves 3 bytes in the
  // last.
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 200; ++n) sizes.push_back(n);
  sizes.push_back(4096);
  sizes.push_back(100003);
  for (size_t n : sizes) {
    Bytes payload = random_data(n, static_cast<uint32_t>(n));
    Key16 key = key_of(static_cast<uint32_t>(n + 77));
    Bytes e1, e2;
    std::string err;
    ASSERT_TRUE(peer::aes_seal(dep, 1, key, payload, &e1, &err)) << err;
    ASSERT_TRUE(peer::aes_seal(dep, 2, key, payload, &e2, &err)) << err;
    ASSERT_EQ(e1.size(), peer::aes_envelope_size(n));
    // Versions differ in the header only: the payload key is the same mixed key.
    ASSERT_TRUE(std::equal(e1.begin() + 20, e1.end(), e2.begin() + 20));
    ASSERT_FALSE(std::equal(e1.begin(), e1.begin() + 20, e2.begin()));
    // Counts along with the loop below, which opens the version 1 envelope first and then the
    // version 2 one.
    int version = 1;
    for (const Bytes* e : {&e1, &e2}) {
      peer::Opened o;
      ASSERT_TRUE(peer::aes_open(dep, *e, &o, &err)) << err;
      EXPECT_EQ(o.version, version++);
      EXPECT_EQ(o.payload, payload);
      EXPECT_EQ(o.session_key, key);
      EXPECT_TRUE(o.padding_zero);
    }
  }
}

TEST_F(Dev, AesEnvelopeSizes) {
  // The size is 20 header bytes plus the payload rounded up to 16: 17 gives 20 + 32 = 52. The text
  // form applies 4 * ceil(n / 3) + 1 to that: 33 payload bytes make 68 envelope bytes, 23 groups
  // and 93 characters. Zero means that no envelope exists for the length.
  EXPECT_EQ(peer::aes_envelope_size(0), 0u);
  EXPECT_EQ(peer::aes_envelope_size(1), 36u);
  EXPECT_EQ(peer::aes_envelope_size(16), 36u);
  EXPECT_EQ(peer::aes_envelope_size(17), 52u);
  EXPECT_EQ(peer::aes_envelope_size(16777215), 16777236u);
  EXPECT_EQ(peer::aes_envelope_size(16777216), 0u);
  EXPECT_EQ(peer::text_envelope_size(5), 49u);
  EXPECT_EQ(peer::text_envelope_size(33), 93u);
  Bytes e;
  std::string err;
  EXPECT_FALSE(peer::aes_seal(dep, 1, Key16{}, Bytes{}, &e, &err));
  EXPECT_NE(err.find("has no envelope"), std::string::npos);
  EXPECT_FALSE(peer::aes_seal(dep, 3, Key16{}, Bytes{1}, &e, &err));
}

TEST_F(Dev, AesEnvelopeLargestPayload) {
  // The length uses all 24 low bits of the length word, so this shows that it does not spill into
  // the version flag above them. The last block carries one padding byte.
  Bytes payload = random_data(peer::kMaxPayload, 99);
  Key16 key = key_of(98);
  Bytes e;
  std::string err;
  ASSERT_TRUE(peer::aes_seal(dep, 2, key, payload, &e, &err)) << err;
  peer::Opened o;
  ASSERT_TRUE(peer::aes_open(dep, e, &o, &err)) << err;
  EXPECT_EQ(o.version, 2);
  EXPECT_TRUE(o.payload == payload);
  EXPECT_EQ(o.session_key, key);
}

TEST_F(Dev, AesEnvelopeRefusals) {
  Bytes e;
  std::string err;
  // Twenty payload bytes give an envelope of 20 + 32 = 52 bytes, with 12 padding bytes in the last
  // block. The cases below depend on these sizes.
  ASSERT_TRUE(peer::aes_seal(dep, 1, key_of(1), random_data(20, 2), &e, &err));
  // Cut to 36 bytes, the envelope has a valid size but room for at most 16 payload bytes, so the
  // length 20 is refused. Byte 3 of the length word holds the version flag and byte 0 the low part
  // of the length.
  struct Case {
    Bytes envelope;
    const char* message;
  } cases[] = {
      {Bytes(e.begin(), e.begin() + 35), "too short"},
      {Bytes(e.begin(), e.end() - 1), "not 20 plus a multiple of 16"},
      {Bytes(e.begin(), e.end() - 16), "fit a 36-byte envelope"},
      {[&] {
         Bytes x = e;
         x[3] ^= 2;
         return x;
       }(),
       "unknown version flag 2"},
      {[&] {
         Bytes x = e;
         x[0] ^= 0x40;
         return x;
       }(),
       "do not fit"},
      {Bytes(), "too short"},
  };
  for (const Case& c : cases) {
    peer::Opened o;
    EXPECT_FALSE(peer::aes_open(dep, c.envelope, &o, &err)) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // A damaged payload, or one sealed under another deployment, decrypts to garbage whose
  // padding is not zero: refused, unless the caller asks for it.
  peer::Deployment other = dep;
  // Another multiplier gives another version 1 wrapping key but leaves the header readable, so
  // only the padding can show that the envelope is foreign.
  other.v1_multiplier ^= 0x100;
  Bytes foreign;
  ASSERT_TRUE(peer::aes_seal(other, 1, key_of(1), random_data(20, 2), &foreign, &err));
  Bytes damaged = e;
  // Offset 40 lies in the last ciphertext block, bytes 36 to 51. ECB garbles only the block that
  // was changed, so the damage has to be in this one to reach the padding that is checked.
  damaged[40] ^= 1;
  std::string text;
  ASSERT_TRUE(peer::b64_encode(dep, foreign, 0, &text, &err));
  for (const Bytes* bad : {&damaged, &foreign}) {
    peer::Opened o;
    EXPECT_FALSE(peer::aes_open(dep, *bad, &o, &err));
    EXPECT_NE(err.find("does not open under this deployment"), std::string::npos) << err;
    // A refusal hands out no garbage. With kAccept the same bytes come back at the length the
    // header states, and padding_zero tells the caller what happened.
    EXPECT_TRUE(o.payload.empty());
    ASSERT_TRUE(peer::aes_open(dep, *bad, &o, &err, peer::Damaged::kAccept)) << err;
    EXPECT_FALSE(o.padding_zero);
    EXPECT_EQ(o.payload.size(), 20u);
  }
  peer::Opened o;
  EXPECT_FALSE(peer::text_open(dep, text, &o, &err));
  EXPECT_NE(err.find("does not open under this deployment"), std::string::npos) << err;
  EXPECT_TRUE(peer::text_open(dep, text, &o, &err, peer::Damaged::kAccept)) << err;
}

TEST_F(Dev, TextEnvelope) {
  for (size_t n : {1, 5, 16, 17, 33, 200}) {
    for (int version : {1, 2}) {
      Bytes payload = random_data(n, static_cast<uint32_t>(n));
      Key16 key = key_of(static_cast<uint32_t>(n + version));
      std::string text, err;
      ASSERT_TRUE(peer::text_seal(dep, version, key, payload, &text, &err)) << err;
      EXPECT_EQ(text.size(), peer::text_envelope_size(n));
      Bytes env, decoded;
      ASSERT_TRUE(peer::aes_seal(dep, version, key, payload, &env, &err));
      ASSERT_TRUE(peer::b64_decode(dep, text, 0, &decoded, &err));
      // Sealing depends only on its arguments, so a separate aes_seal with the same key must give
      // exactly the bytes inside the text.
      EXPECT_EQ(decoded, env);
      peer::Opened o;
      ASSERT_TRUE(peer::text_open(dep, text, &o, &err)) << err;
      EXPECT_EQ(o.version, version);
      EXPECT_EQ(o.payload, payload);
      EXPECT_EQ(o.session_key, key);
    }
  }
  std::string text, err;
  // The text itself is valid B64, but 35 bytes is one less than the smallest envelope, so the
  // refusal has to come from the envelope check after decoding.
  ASSERT_TRUE(peer::b64_encode(dep, random_data(35, 3), 0, &text, &err));
  peer::Opened o;
  EXPECT_FALSE(peer::text_open(dep, text, &o, &err));
  EXPECT_NE(err.find("decodes to 35 bytes"), std::string::npos) << err;
}

// ---- RSA envelope ----

TEST_F(Dev, RsaEnvelopeRoundTripsBothDirections) {
  // Up to 96 payload bytes the envelope is just the 128-byte RSA block; from 97 on, ciphertext
  // follows it. Lengths 1 to 200 cover both forms and the change between them.
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 200; ++n) sizes.push_back(n);
  sizes.push_back(70001);
  for (size_t n : sizes) {
    Bytes payload = random_data(n, static_cast<uint32_t>(n + 5));
    Key16 key = key_of(static_cast<uint32_t>(n + 6));
    Bytes to_peer, to_device;
    std::string err;
    ASSERT_TRUE(peer::rsa_seal_public(dep.seal_modulus, key, payload, &to_peer, &err)) << err;
    ASSERT_TRUE(peer::rsa_seal(*open_key, key, payload, &to_device, &err)) << err;
    ASSERT_EQ(to_peer.size(), peer::rsa_envelope_size(n));
    ASSERT_EQ(to_device.size(), peer::rsa_envelope_size(n));
    // Beyond the RSA block both carry the same AES ciphertext.
    ASSERT_TRUE(std::equal(to_peer.begin() + 128, to_peer.end(), to_device.begin() + 128));
    peer::Opened a, b;
    ASSERT_TRUE(peer::rsa_open(*seal_key, to_peer, &a, &err)) << err;
    ASSERT_TRUE(peer::rsa_open_public(dep.open_modulus, to_device, &b, &err)) << err;
    for (const peer::Opened* o : {&a, &b}) {
      EXPECT_EQ(o->payload, payload);
      EXPECT_EQ(o->session_key, key);
      EXPECT_TRUE(o->padding_zero);
    }
    // Each direction has its own key pair.
    EXPECT_FALSE(peer::rsa_open(*seal_key, to_device, &a, &err));
    // A device's envelope cannot be opened as one made for devices, nor the other way round;
    // mixing up the keys must end in a refusal, not in garbage.
    EXPECT_FALSE(peer::rsa_open_public(dep.open_modulus, to_peer, &a, &err));
  }
  // The RSA block has room for 96 payload bytes. Beyond that the size is 32 plus the payload
  // rounded up to 16: 97 gives 32 + 112 = 144.
  EXPECT_EQ(peer::rsa_envelope_size(96), 128u);
  EXPECT_EQ(peer::rsa_envelope_size(97), 144u);
  EXPECT_EQ(peer::rsa_envelope_size(16777215), 16777248u);
  EXPECT_EQ(peer::rsa_envelope_size(0), 0u);
}

// Type 1 sealing is deterministic: nine 0xFF bytes and the private-key operation.
TEST_F(Dev, RsaSealForDevicesIsDeterministic) {
  // Only this direction can be compared byte by byte, since rsa_seal_public draws random padding
  // for each envelope.
  Bytes payload = random_data(150, 1), a, b;
  std::string err;
  ASSERT_TRUE(peer::rsa_seal(*open_key, key_of(2), payload, &a, &err));
  ASSERT_TRUE(peer::rsa_seal(*open_key, key_of(2), payload, &b, &err));
  EXPECT_EQ(a, b);
}

// Raw public-key image of a hand-made block under the sealing modulus.
Bytes raw_public(const peer::Modulus& m, const Bytes& block) {
  // Computes block^65537 mod m without any padding logic, so a test can choose each byte of what
  // the opener will decrypt. The block must be a number below the modulus to come back unchanged,
  // which its leading zero byte ensures.
  BIGNUM *n = BN_bin2bn(m.data(), 128, nullptr), *x = BN_bin2bn(block.data(), 128, nullptr);
  BIGNUM *e = BN_new(), *y = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_set_word(e, 65537);
  BN_mod_exp(y, x, e, n, ctx);
  Bytes out(128);
  // Pads with leading zeros to the full 128 bytes; a plain conversion would give a shorter result
  // whenever the number is small.
  BN_bn2binpad(y, out.data(), 128);
  BN_free(n), BN_free(x), BN_free(e), BN_free(y), BN_CTX_free(ctx);
  return out;
}

// Cases are recognised by the address of this array, not by its text: those that point here must
// match the whole message, the others only a part of it. A copy of the string in a case would
// weaken its check.
const char kRefused[] =
    "does not open: not an RSA envelope sealed for this key (damaged, or sealed for another key)";

TEST_F(Dev, RsaOpenRefusals) {
  Bytes e;
  std::string err;
  ASSERT_TRUE(peer::rsa_seal_public(dep.seal_modulus, key_of(3), random_data(40, 4), &e, &err));
  Bytes long_e;  // 130 bytes: the last block, with its padding, lies past the RSA block
  ASSERT_TRUE(
      peer::rsa_seal_public(dep.seal_modulus, key_of(3), random_data(130, 4), &long_e, &err));
  // Builds byte 0 as zero, byte 1 as type 2, then non-zero padding from byte 2, a zero byte and
  // the low byte of the length. With 9 padding bytes the zero is at 11 and the length at 12. With
  // 8 or 10 both shift by one place and the block is refused, so the padding must be exactly nine
  // bytes.
  auto block_with_padding = [&](size_t padding) {
    Bytes block(128, 0);
    block[1] = 2;
    for (size_t i = 0; i < padding; ++i) block[2 + i] = 0x5a;
    block[2 + padding] = 0;
    block[3 + padding] = 40;  // n = 40
    return raw_public(dep.seal_modulus, block);
  };
  // As a number this is above the modulus, which begins with C4, so it cannot be the result of any
  // RSA operation under that key.
  Bytes above(128, 0xFF);
  // Sizes 127 and 129 fail the size checks and may say so; 144 is a possible size, so that case
  // gets as far as the decrypted block. In the 176-byte envelope of 130 payload bytes, offset 170
  // lies in the last block, bytes 160 to 175, which holds 14 padding bytes.
  struct Case {
    Bytes envelope;
    const char* message;
  } cases[] = {
      {Bytes(e.begin(), e.begin() + 127), "too short for an RSA envelope"},
      {[&] {
         Bytes x = e;
         x.resize(129);
         return x;
       }(),
       "neither 128 nor 32 plus"},
      {block_with_padding(10), kRefused},
      {block_with_padding(8), kRefused},
      {block_with_padding(9), ""},
      {above, kRefused},
      // The length word (40) does not fit 144 bytes; the padding of the 40 bytes is not zero.
      {[&] {
         Bytes x = e;
         x.resize(144);
         return x;
       }(),
       kRefused},
      {[&] {
         Bytes x = long_e;
         x[170] ^= 1;
         return x;
       }(),
       kRefused},
  };
  for (const Case& c : cases) {
    peer::Opened o;
    // The well-formed hand-made block carries no real ciphertext: its padding is garbage.
    const bool valid = *c.message == '\0';
    bool ok = peer::rsa_open(*seal_key, c.envelope, &o, &err,
                             valid ? peer::Damaged::kAccept : peer::Damaged::kRefuse);
    if (valid) {
      EXPECT_TRUE(ok) << err;
      EXPECT_EQ(o.payload.size(), 40u);
      continue;
    }
    EXPECT_FALSE(ok) << c.message;
    // Whatever the block decrypted to, one message: it tells nothing about the plaintext.
    if (c.message == kRefused) {
      EXPECT_EQ(err, kRefused);
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
  // The same change as in the last case, now accepted on request: the RSA block is intact, so the
  // length and key are readable and only the padding shows the damage.
  Bytes damaged = long_e;
  damaged[170] ^= 1;
  peer::Opened o;
  ASSERT_TRUE(peer::rsa_open(*seal_key, damaged, &o, &err, peer::Damaged::kAccept)) << err;
  EXPECT_FALSE(o.padding_zero);
}

TEST_F(Dev, PrivateKeyChecks) {
  std::string err;
  // The keys swapped: each is recognised as the other one.
  EXPECT_EQ(peer::load_private_key(kDevDir + "/open-key.pem", dep, peer::KeyRole::kSeal, &err),
            nullptr);
  EXPECT_NE(err.find("this is the key of rsa.open_modulus"), std::string::npos) << err;
  // A key of neither modulus.
  peer::Deployment other = dep;
  // This takes the seal key's modulus out of the deployment altogether. It then matches neither
  // role, so the general mismatch is reported and not the message about swapped keys.
  other.seal_modulus = dep.open_modulus;
  other.open_modulus[5] ^= 1;
  EXPECT_EQ(peer::load_private_key(kDevDir + "/seal-key.pem", other, peer::KeyRole::kSeal, &err),
            nullptr);
  EXPECT_NE(err.find("its modulus is not the deployment's rsa.seal_modulus"), std::string::npos)
      << err;
  // A file that can be read but holds no PEM key, to keep this refusal apart from the one for a
  // missing file.
  EXPECT_EQ(peer::load_private_key(kDevDir + "/deployment.json", dep, peer::KeyRole::kSeal, &err),
            nullptr);
  EXPECT_NE(err.find("not an unencrypted PEM private key"), std::string::npos) << err;
  EXPECT_EQ(peer::load_private_key("/nonexistent.pem", dep, peer::KeyRole::kSeal, &err), nullptr);
  EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
  // The name holds an escape character, which must appear in the message as plain text, as outside
  // bytes do in deployment messages.
  EXPECT_EQ(peer::parse_private_key("junk", "k\x1b", dep, peer::KeyRole::kSeal, &err), nullptr);
  EXPECT_EQ(err, "key k\\x1b: not an unencrypted PEM private key");
  // From memory, as from the file.
  const std::string pem = read_file(kDevDir + "/open-key.pem");
  peer::PrivateKey* k = peer::parse_private_key(pem, "mem", dep, peer::KeyRole::kOpen, &err);
  EXPECT_NE(k, nullptr) << err;
  peer::free_private_key(k);
  // A good key followed by 16384 line ends is refused for its size alone, although the key at its
  // start would parse.
  EXPECT_EQ(peer::parse_private_key(pem + std::string(16 * 1024, '\n'), "mem", dep,
                                    peer::KeyRole::kOpen, &err),
            nullptr);
  EXPECT_NE(err.find("larger than 16384 bytes"), std::string::npos) << err;
}

// The key with one bit flipped in each of the named parts; modulus and exponent unchanged.
std::string damaged_pem(const std::string& pem, std::vector<const char*> flip) {
  // The memory BIO reads straight from pem without copying it, so pem has to stay alive until the
  // BIO is freed.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM*> parts;
  for (const char* name : {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1",
                           "rsa-exponent2", "rsa-coefficient1"}) {
    BIGNUM* v = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &v), 1) << name;
    for (const char* f : flip) {
      // Toggles one low bit, which changes the value by 32 and hardly ever its length. An empty
      // list changes nothing and the function only rewrites the key.
      if (std::string(f) == name) BN_is_bit_set(v, 5) ? BN_clear_bit(v, 5) : BN_set_bit(v, 5);
    }
    OSSL_PARAM_BLD_push_BN(bld, name, v);
    // The builder keeps pointers to the numbers and copies them only when the parameters are made,
    // so they are collected here and freed at the end.
    parts.push_back(v);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* out = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  // The import is expected to succeed even with parts that contradict each other, which leaves the
  // refusal to parse_private_key.
  EXPECT_EQ(EVP_PKEY_fromdata(ctx, &out, EVP_PKEY_KEYPAIR, params), 1);
  BIO* mem = BIO_new(BIO_s_mem());
  // Written without a cipher, since parse_private_key takes only unencrypted PEM.
  PEM_write_bio_PrivateKey(mem, out, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  std::string text(data, static_cast<size_t>(BIO_get_mem_data(mem, &data)));
  text.assign(data, text.size());
  BIO_free(mem);
  EVP_PKEY_free(out);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* v : parts) BN_free(v);
  EVP_PKEY_free(key);
  return text;
}

TEST_F(Dev, DamagedPrivateKeysAreRefused) {
  const std::string pem = read_file(kDevDir + "/open-key.pem");
  std::string err;
  // The control: a key taken apart and rebuilt without a flip must load, so the refusals below
  // come from the flipped bits and not from the rebuilding.
  peer::PrivateKey* same =
      peer::parse_private_key(damaged_pem(pem, {}), "x", dep, peer::KeyRole::kOpen, &err);
  EXPECT_NE(same, nullptr) << err;
  peer::free_private_key(same);
  // Modulus and exponent are intact in each set, so the role check passes and only a comparison of
  // the parts can find the damage. The first set changes the private exponent and both its CRT
  // forms together, the others a single part.
  for (std::vector<const char*> flip :
       std::vector<std::vector<const char*>>{{"d", "rsa-exponent1", "rsa-exponent2"},
                                             {"d"},
                                             {"rsa-exponent1"},
                                             {"rsa-coefficient1"}}) {
    EXPECT_EQ(peer::parse_private_key(damaged_pem(pem, flip), "x", dep, peer::KeyRole::kOpen, &err),
              nullptr)
        << flip[0];
    EXPECT_EQ(err, "key x: its parts are not consistent (a damaged key)");
  }
}

TEST(PeerHex, Parse) {
  Bytes b;
  // White space may stand between digits and both letter cases mix freely; an odd number of digits
  // or a character that is no digit refuses the whole text.
  EXPECT_TRUE(peer::from_hex("00 Ff\n1a", &b));
  EXPECT_EQ(b, (Bytes{0x00, 0xff, 0x1a}));
  EXPECT_FALSE(peer::from_hex("abc", &b));
  EXPECT_FALSE(peer::from_hex("zz", &b));
}

}  // namespace

namespace {

// Any bytes of any length: every opener answers with true or a message, reading only its input
// (run under AddressSanitizer in the asan preset).
TEST_F(Dev, OpenersTakeAnyBytes) {
  std::mt19937 rng(42);
  std::vector<Bytes> inputs;
  // Random bytes of each length up to 300 mostly exercise the size checks on both sides of their
  // limits; the changed valid envelopes added below get further into the openers.
  for (size_t n = 0; n <= 300; ++n) inputs.push_back(random_data(n, static_cast<uint32_t>(n)));
  Bytes aes, rsa;
  std::string text, err;
  ASSERT_TRUE(peer::aes_seal(dep, 2, key_of(1), random_data(30, 2), &aes, &err));
  ASSERT_TRUE(peer::rsa_seal_public(dep.seal_modulus, key_of(3), random_data(130, 4), &rsa, &err));
  for (const Bytes* valid : {&aes, &rsa}) {
    // Each byte of both envelopes is changed once, by one random bit. The sizes are 52 and 176
    // bytes, so with the 301 random inputs there are 529 in all.
    for (size_t i = 0; i < valid->size(); ++i) {
      Bytes x = *valid;
      x[i] ^= static_cast<uint8_t>(1u << (rng() % 8));
      inputs.push_back(x);
    }
  }
  for (const Bytes& in : inputs) {
    const std::string as_text(in.begin(), in.end());
    // Success is allowed, since a changed payload byte outside the last block leaves the padding
    // intact. Only a refusal is checked, and the message starts empty for each call so that an
    // earlier text cannot count.
    auto answers = [&](auto open) {
      std::string message;
      peer::Opened o;
      if (!open(&o, &message)) {
        EXPECT_FALSE(message.empty());
      }
    };
    answers([&](peer::Opened* o, std::string* e) { return peer::aes_open(dep, in, o, e); });
    answers([&](peer::Opened* o, std::string* e) { return peer::rsa_open(*seal_key, in, o, e); });
    answers([&](peer::Opened* o, std::string* e) {
      return peer::rsa_open_public(dep.open_modulus, in, o, e);
    });
    answers([&](peer::Opened* o, std::string* e) { return peer::text_open(dep, as_text, o, e); });
    answers([&](peer::Opened*, std::string* e) {
      Bytes out;
      return peer::b64_decode(dep, as_text, 0, &out, e);
    });
  }
  // Texts made of alphabet symbols with every marker at every length.
  for (size_t len = 0; len <= 60; ++len) {
    // The markers "@" and "D" are the neighbours of the valid range "A" to "C", so a range check
    // that is off by one is caught.
    for (char marker : {'A', 'B', 'C', 'D', '@'}) {
      std::string t;
      for (size_t i = 0; i < len; ++i) t += dep.alphabet[rng() % 64];
      t += marker;
      peer::Opened o;
      Bytes out;
      bool ok = peer::b64_decode(dep, t, 0, &out, &err);
      // Any alphabet symbols form a valid group, because filler symbols are ignored: 8 symbols
      // with "C" decode to 5 bytes. So the result depends only on the length, which must be a
      // non-zero multiple of 4, and on the marker.
      EXPECT_EQ(ok, len % 4 == 0 && len > 0 && marker >= 'A' && marker <= 'C') << t;
      // The result is deliberately not checked: the decoded bytes are random, and the call only
      // has to return without reading outside the text.
      peer::text_open(dep, t, &o, &err);
    }
  }
}

}  // namespace
