// The AES and text envelopes, and every opener on any bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "peer/peer.h"
#include "peer/tests/support/dev_fixture.h"
#include "peer/tests/support/test_support.h"
#include "support/vector_file.h"

namespace {

using peer::Bytes;
using peer::Key16;
using peer_test::Dev;
using peer_test::key_of;
using peer_test::random_data;

TEST_F(Dev, AesEnvelopeRoundTrips) {
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 200; ++n) sizes.push_back(n);
  // Around the 64 KiB pieces a large opening decrypts and runs the CRC over in turn.
  for (size_t n : {4096, 65535, 65536, 65537, 65552, 100003, 131072 + 21}) sizes.push_back(n);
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

// Pins both edges of the payload range and of a block: 1 and 16 bytes share one block, 17 needs a
// second. The largest payload, 16777215, rounds up to 16777216 and adds the 20 header bytes; one
// byte more does not fit the 24-bit length.
TEST_F(Dev, AesEnvelopeSizes) {
  EXPECT_EQ(peer::aes_envelope_size(0), 0u);
  EXPECT_EQ(peer::aes_envelope_size(1), 36u);
  EXPECT_EQ(peer::aes_envelope_size(16), 36u);
  EXPECT_EQ(peer::aes_envelope_size(17), 52u);
  EXPECT_EQ(peer::aes_envelope_size(16777215), 16777236u);
  EXPECT_EQ(peer::aes_envelope_size(16777216), 0u);
  // 5 bytes make a 36-byte envelope and 49 characters of text; 33 bytes make 68 and 93.
  EXPECT_EQ(peer::text_envelope_size(5), 49u);
  EXPECT_EQ(peer::text_envelope_size(33), 93u);
  Bytes e;
  std::string err;
  // An empty payload has no envelope, and a version other than 1 or 2 is refused before the
  // payload is looked at.
  EXPECT_FALSE(peer::aes_seal(dep, 1, Key16{}, Bytes{}, &e, &err));
  EXPECT_NE(err.find("has no envelope"), std::string::npos);
  EXPECT_FALSE(peer::aes_seal(dep, 3, Key16{}, Bytes{1}, &e, &err));
}

// With this length the 24 length bits are all set, next to the version 2 flag in the byte above,
// so an overlap of the two would show up in the round trip.
TEST_F(Dev, AesEnvelopeLargestPayload) {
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

// The 20-byte payload takes two blocks, a 52-byte envelope with 12 padding bytes. The cases below
// break its size or its header; the later part breaks what the padding check sees.
TEST_F(Dev, AesEnvelopeRefusals) {
  Bytes e;
  std::string err;
  ASSERT_TRUE(peer::aes_seal(dep, 1, key_of(1), random_data(20, 2), &e, &err));
  // Cut to 35 bytes it is below the minimum of 36, at 51 it is not whole blocks, and at 36 it has
  // a valid size but still claims 20 bytes, which need 52.
  struct Case {
    Bytes envelope;
    const char* message;
  } cases[] = {
      {Bytes(e.begin(), e.begin() + 35), "too short"},
      {Bytes(e.begin(), e.end() - 1), "not 20 plus a multiple of 16"},
      {Bytes(e.begin(), e.end() - 16), "fit a 36-byte envelope"},
      {[&] {
         Bytes x = e;
         // Byte 3 is the top byte of the little-endian length word. The mask is an XOR, so
         // flipping a bit here flips the same bit of the flag: 0 becomes 2.
         x[3] ^= 2;
         return x;
       }(),
       "unknown version flag 2"},
      {[&] {
         Bytes x = e;
         // Flips bit 6 of the length: 20 becomes 84, which would need 116 bytes.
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
  // A different multiplier gives another version 1 wrap key, so the wrapped key unwraps to a wrong
  // one and the payload decrypts to other bytes.
  other.v1_multiplier ^= 0x100;
  Bytes foreign;
  ASSERT_TRUE(peer::aes_seal(other, 1, key_of(1), random_data(20, 2), &foreign, &err));
  Bytes damaged = e;
  // Offset 40 is byte 20 of the encrypted payload, in the second block, which also holds the
  // padding. In ECB mode the change garbles that whole block.
  damaged[40] ^= 1;
  std::string text;
  // The foreign envelope is encoded with dep's own alphabet, so the text decodes and the refusal
  // below has to come from the AES envelope.
  ASSERT_TRUE(peer::b64_encode(dep, foreign, 0, &text, &err));
  for (const Bytes* bad : {&damaged, &foreign}) {
    peer::Opened o;
    EXPECT_FALSE(peer::aes_open(dep, *bad, &o, &err));
    EXPECT_NE(err.find("does not open under this deployment"), std::string::npos) << err;
    // A refused opening leaves the caller's Opened as it was.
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

// Takes the text envelope apart: decoding it must give the very bytes aes_seal makes from the same
// input, so the text layer adds nothing but the encoding.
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
      EXPECT_EQ(decoded, env);
      peer::Opened o;
      ASSERT_TRUE(peer::text_open(dep, text, &o, &err)) << err;
      EXPECT_EQ(o.version, version);
      EXPECT_EQ(o.payload, payload);
      EXPECT_EQ(o.session_key, key);
    }
  }
  std::string text, err;
  // 35 bytes encode without trouble but are one short of the smallest envelope, which tests the
  // size check in text_open.
  ASSERT_TRUE(peer::b64_encode(dep, random_data(35, 3), 0, &text, &err));
  peer::Opened o;
  EXPECT_FALSE(peer::text_open(dep, text, &o, &err));
  EXPECT_NE(err.find("decodes to 35 bytes"), std::string::npos) << err;
}

// How many padding bytes an opening checked: those after the payload in its last block, none
// when the payload fills it. Only then does an envelope open under any deployment: what it
// carried cannot be told from damage, and the count says so.
TEST_F(Dev, PaddingChecked) {
  // Both version 1 constants differ, so an envelope sealed as version 1 under dep meets a
  // different wrap key here.
  peer::Deployment other = dep;
  other.v1_multiplier ^= 0x0101;
  other.v1_offset ^= 0x5a;
  // `checked` is 16 minus the remainder of n by 16, or 0 when there is no remainder: 17 leaves 1
  // byte in its last block and 15 of padding, while 4096 fills its blocks.
  struct Case {
    size_t n, checked;
  } cases[] = {{1, 15}, {15, 1}, {16, 0}, {17, 15}, {31, 1}, {32, 0}, {4096, 0}, {4097, 15}};
  for (const Case& c : cases) {
    // The seeds are fixed, so the outcome below repeats from run to run. That matters for 15 and
    // 31 bytes, where a single padding byte decides and a wrong key would leave it zero about once
    // in 256.
    const Bytes payload = random_data(c.n, static_cast<uint32_t>(c.n) + 40);
    Bytes e;
    std::string text, err;
    ASSERT_TRUE(peer::aes_seal(dep, 1, key_of(9), payload, &e, &err)) << err;
    ASSERT_TRUE(peer::text_seal(dep, 1, key_of(9), payload, &text, &err)) << err;
    peer::Opened a, t;
    ASSERT_TRUE(peer::aes_open(dep, e, &a, &err)) << err;
    ASSERT_TRUE(peer::text_open(dep, text, &t, &err)) << err;
    EXPECT_EQ(a.padding_checked, c.checked) << c.n;
    EXPECT_EQ(t.padding_checked, c.checked) << c.n;
    EXPECT_TRUE(a.padding_zero);
    // Under another deployment: with padding to check the opening is refused (these payloads'
    // keys make at least one padding byte non-zero), without, it "opens" to other bytes.
    peer::Opened wrong;
    const bool opened = peer::aes_open(other, e, &wrong, &err);
    EXPECT_EQ(opened, c.checked == 0) << c.n << " " << err;
    if (opened) {
      EXPECT_EQ(wrong.padding_checked, 0u);
      EXPECT_NE(wrong.payload, payload);
    }
    // Accepted although damaged: the count is the same, and padding_zero tells.
    ASSERT_TRUE(peer::aes_open(other, e, &wrong, &err, peer::Damaged::kAccept)) << err;
    EXPECT_EQ(wrong.padding_checked, c.checked);
    EXPECT_EQ(wrong.padding_zero, c.checked == 0);
  }
}

// Any bytes of any length: every opener answers with true or a message, reading only its input
// (run under AddressSanitizer in the asan preset).
TEST_F(Dev, OpenersTakeAnyBytes) {
  // A fixed seed, so a failing input turns up again on the next run.
  std::mt19937 rng(42);
  std::vector<Bytes> inputs;
  // Lengths from 0 to 300 fall on both sides of the 36-byte minimum and include sizes that are 20
  // plus a multiple of 16, which get past the size checks.
  for (size_t n = 0; n <= 300; ++n) inputs.push_back(random_data(n, static_cast<uint32_t>(n)));
  Bytes aes, rsa;
  std::string text, err;
  ASSERT_TRUE(peer::aes_seal(dep, 2, key_of(1), random_data(30, 2), &aes, &err));
  ASSERT_TRUE(peer::rsa_seal_public(dep.seal_modulus, key_of(3), random_data(130, 4), &rsa, &err));
  // One copy for each byte of a valid envelope, with one random bit of that byte flipped. Such
  // inputs have the right size and reach further into the openers than random bytes do.
  for (const Bytes* valid : {&aes, &rsa}) {
    for (size_t i = 0; i < valid->size(); ++i) {
      Bytes x = *valid;
      x[i] ^= static_cast<uint8_t>(1u << (rng() % 8));
      inputs.push_back(x);
    }
  }
  for (const Bytes& in : inputs) {
    const std::string as_text(in.begin(), in.end());
    // Either answer is accepted, since a damaged envelope may still open; what is required is that
    // a refusal comes with a message.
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
    // The same bytes as text, most of which will hold characters outside the alphabet.
    answers([&](peer::Opened* o, std::string* e) { return peer::text_open(dep, as_text, o, e); });
    answers([&](peer::Opened*, std::string* e) {
      Bytes out;
      return peer::b64_decode(dep, as_text, 0, &out, e);
    });
  }
  // Texts made of alphabet symbols with every marker at every length.
  for (size_t len = 0; len <= 60; ++len) {
    // The marker is the last character of the text. A, B and C are valid ones; D and @ are their
    // neighbours on either side in ASCII.
    for (char marker : {'A', 'B', 'C', 'D', '@'}) {
      std::string t;
      for (size_t i = 0; i < len; ++i) t += dep.alphabet[rng() % 64];
      t += marker;
      peer::Opened o;
      Bytes out;
      bool ok = peer::b64_decode(dep, t, 0, &out, &err);
      // Decoding needs a valid marker after at least one whole group of four symbols: 4 symbols
      // and "A" decode, while 5 symbols, "D", or a marker alone are refused.
      EXPECT_EQ(ok, len % 4 == 0 && len > 0 && marker >= 'A' && marker <= 'C') << t;
      // The result is ignored on purpose: random symbols may or may not form an envelope, and the
      // call just has to return without reading outside its input.
      peer::text_open(dep, t, &o, &err);
    }
  }
}

Key16 key16(const std::string& hex) {
  const Bytes b = peer_test::hex(hex);
  Key16 k{};
  if (b.size() == k.size()) std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// The AES and text envelopes of tests/data/envelope_vectors.txt (development deployment): each
// seals again to its bytes and opens to its version, session key and payload; each refusal row
// is refused.
TEST_F(Dev, AesAndTextEnvelopeVectors) {
  std::vector<talvex_test::VectorRow> rows;
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("envelope_vectors.txt", &rows));
  size_t sealed = 0, refused = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    std::string err;
    peer::Opened o;
    if (row[0] == "aes" || row[0] == "text") {
      ASSERT_EQ(row.size(), 5u);
      const int version = std::stoi(row[1]);
      const Key16 key = key16(row[2]);
      const Bytes payload = peer_test::hex(row[3]);
      if (row[0] == "aes") {
        const Bytes envelope = peer_test::hex(row[4]);
        Bytes again;
        ASSERT_TRUE(peer::aes_seal(dep, version, key, payload, &again, &err)) << err;
        EXPECT_EQ(again, envelope);
        ASSERT_TRUE(peer::aes_open(dep, envelope, &o, &err)) << err;
      } else {
        std::string again;
        ASSERT_TRUE(peer::text_seal(dep, version, key, payload, &again, &err)) << err;
        EXPECT_EQ(again, row[4]);
        ASSERT_TRUE(peer::text_open(dep, row[4], &o, &err)) << err;
      }
      EXPECT_EQ(o.version, version);
      EXPECT_EQ(o.session_key, key);
      EXPECT_EQ(o.payload, payload);
      ++sealed;
    } else if (row[0] == "refuse" && (row[1] == "aes" || row[1] == "text")) {
      ASSERT_EQ(row.size(), 4u);
      const bool opens = row[1] == "aes" ? peer::aes_open(dep, peer_test::hex(row[3]), &o, &err)
                                         : peer::text_open(dep, row[3], &o, &err);
      EXPECT_FALSE(opens) << row[2];
      ++refused;
    }
  }
  EXPECT_EQ(sealed, 32u);
  EXPECT_GE(refused, 13u);
}

}  // namespace
