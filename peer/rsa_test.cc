// The RSA envelope and the private keys.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "peer/peer.h"
#include "peer/tests/support/dev_fixture.h"
#include "peer/tests/support/rsa_blocks.h"
#include "peer/tests/support/test_support.h"
#include "support/vector_file.h"

namespace {

using peer::Bytes;
using peer::Key16;
using peer_test::Dev;
using peer_test::kDevDir;
using peer_test::key_of;
using peer_test::random_data;
using peer_test::read_file;

// Each length from 1 to 200 crosses the AES block edges and the change at 96, up to which the
// whole payload region fits in the RSA block. 70001 adds a long tail: rounded up to 70016, plus
// 32, it makes an envelope of 70048 bytes.
TEST_F(Dev, RsaEnvelopeRoundTripsBothDirections) {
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
    // Both sizes must be settled before the comparison below: the three-iterator std::equal reads
    // as many bytes from to_device as to_peer has after byte 128, so a shorter to_device would be
    // read past its end.
    ASSERT_EQ(to_peer.size(), peer::rsa_envelope_size(n));
    ASSERT_EQ(to_device.size(), peer::rsa_envelope_size(n));
    // Beyond the RSA block both carry the same AES ciphertext.
    ASSERT_TRUE(std::equal(to_peer.begin() + 128, to_peer.end(), to_device.begin() + 128));
    peer::Opened a, b;
    ASSERT_TRUE(peer::rsa_open(*seal_key, to_peer, &a, &err)) << err;
    ASSERT_TRUE(peer::rsa_open_public(dep.open_modulus, to_device, &b, &err)) << err;
    // The padding checked: the zero bytes of the payload region after the payload.
    const size_t checked = peer::rsa_envelope_size(n) - 32 - n;
    for (const peer::Opened* o : {&a, &b}) {
      EXPECT_EQ(o->payload, payload);
      EXPECT_EQ(o->session_key, key);
      EXPECT_TRUE(o->padding_zero);
      EXPECT_EQ(o->padding_checked, checked) << n;
    }
    // Each direction has its own key pair.
    EXPECT_FALSE(peer::rsa_open(*seal_key, to_device, &a, &err));
    EXPECT_FALSE(peer::rsa_open_public(dep.open_modulus, to_peer, &a, &err));
  }
  // Up to 96 payload bytes the size stays 128; above that it is 32 plus the length rounded up to
  // 16. So 97 gives 112 + 32 = 144, and 16777215 gives 16777216 + 32 = 16777248.
  EXPECT_EQ(peer::rsa_envelope_size(1), 128u);   // 95 padding bytes checked
  EXPECT_EQ(peer::rsa_envelope_size(96), 128u);  // none
  EXPECT_EQ(peer::rsa_envelope_size(97), 144u);
  EXPECT_EQ(peer::rsa_envelope_size(16777215), 16777248u);
  // A zero length has no envelope size. reference_open relies on this: a length word of 0 can't
  // match the size of a real envelope, so it needs no check of its own.
  EXPECT_EQ(peer::rsa_envelope_size(0), 0u);
}

// Type 1 sealing is deterministic: nine 0xFF bytes and the private-key operation.
TEST_F(Dev, RsaSealForDevicesIsDeterministic) {
  // RsaEnvelopeVectors depends on this property when it seals the stored rows again and compares
  // bytes. Type 2 blocks carry random padding, so sealing for the peer can't be tested this way.
  Bytes payload = random_data(150, 1), a, b;
  std::string err;
  ASSERT_TRUE(peer::rsa_seal(*open_key, key_of(2), payload, &a, &err));
  ASSERT_TRUE(peer::rsa_seal(*open_key, key_of(2), payload, &b, &err));
  EXPECT_EQ(a, b);
}

// Raw public-key image of a hand-made block under the sealing modulus.
Bytes raw_public(const peer::Modulus& m, const Bytes& block) {
  // Both numbers are big-endian and 128 bytes long. The caller's block has to be smaller than the
  // modulus for decryption to give it back; a leading zero byte ensures that for a modulus that
  // uses its top byte.
  BIGNUM *n = BN_bin2bn(m.data(), 128, nullptr), *x = BN_bin2bn(block.data(), 128, nullptr);
  BIGNUM *e = BN_new(), *y = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_set_word(e, 65537);
  BN_mod_exp(y, x, e, n, ctx);
  Bytes out(128);
  // The padded form writes exactly 128 bytes. BN_bn2bin would drop leading zero bytes, and a small
  // result would then sit shifted towards the front of the buffer.
  BN_bn2binpad(y, out.data(), 128);
  BN_free(n), BN_free(x), BN_free(e), BN_free(y), BN_CTX_free(ctx);
  return out;
}

// The case loop in RsaOpenRefusals compares against this array by address to choose between an
// exact match and a substring match, so its table has to name kRefused itself and not repeat the
// text.
const char kRefused[] =
    "does not open: not an RSA envelope sealed for this key (damaged, or sealed for another key)";

TEST_F(Dev, RsaOpenRefusals) {
  // 40 payload bytes fit in the RSA block, so this envelope is exactly 128 bytes. The cases below
  // cut it short or lengthen it.
  Bytes e;
  std::string err;
  ASSERT_TRUE(peer::rsa_seal_public(dep.seal_modulus, key_of(3), random_data(40, 4), &e, &err));
  Bytes long_e;  // 130 bytes: the last block, with its padding, lies past the RSA block
  ASSERT_TRUE(
      peer::rsa_seal_public(dep.seal_modulus, key_of(3), random_data(130, 4), &long_e, &err));
  // Builds 0, 2, the given number of nonzero bytes, a zero separator and the payload length. With
  // 9 padding bytes the separator is at index 11 and the length at 12, the one accepted layout; 8
  // or 10 move the separator to 10 or 12.
  auto block_with_padding = [&](size_t padding) {
    Bytes block(128, 0);
    block[1] = 2;
    for (size_t i = 0; i < padding; ++i) block[2 + i] = 0x5a;
    block[2 + padding] = 0;
    // The low byte of a little-endian 32-bit length; the three bytes after it are already zero.
    block[3 + padding] = 40;  // n = 40
    return raw_public(dep.seal_modulus, block);
  };
  // As a number this is 2^1024 - 1, which no 128-byte modulus exceeds, so it is out of range for
  // the private-key operation.
  Bytes above(128, 0xFF);
  // The message is the text the error must contain. One whose first character is the terminator
  // marks the case that has to open.
  struct Case {
    Bytes envelope;
    const char* message;
  } cases[] = {
      {Bytes(e.begin(), e.begin() + 127), "too short for an RSA envelope"},
      {[&] {
         Bytes x = e;
         // 129 is past the single-block size, but 129 - 32 = 97 is not a multiple of 16, so the
         // length alone rules it out.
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
         // The envelope is 32 + 144 = 176 bytes, so byte 170 is in the last AES block, 160 to 175.
         // That block holds payload bytes 128 and 129 and then 14 padding bytes; changing one
         // ciphertext bit garbles all 16 when decrypted.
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
  // The same damage as in the last case, now with kAccept: the call succeeds and the damage is
  // reported through padding_zero, which a caller using this mode has to look at.
  Bytes damaged = long_e;
  damaged[170] ^= 1;
  peer::Opened o;
  ASSERT_TRUE(peer::rsa_open(*seal_key, damaged, &o, &err, peer::Damaged::kAccept)) << err;
  EXPECT_FALSE(o.padding_zero);
}

// The opening as it was written before it ran without branches on the decrypted block: each
// check returning at once, the separator found by a scan that stops at the first zero. The
// reference the branch-free opening must agree with on every block.
bool reference_open(const uint8_t block[128], const Bytes& e, peer::Opened* out,
                    peer::Damaged damaged) {
  if (block[0] != 0 || block[1] != 2) return false;
  size_t sep = 2;
  while (sep < 127 && block[sep] != 0) ++sep;
  // The separator must be at 11, after nine nonzero bytes at 2 to 10. A block with no zero leaves
  // the scan at 127 and is refused here as well.
  if (sep != 11) return false;
  // The 116 bytes after the separator are the length (4), the mixed key (16) and the first 96
  // bytes of the payload region.
  const uint8_t* msg = block + 12;
  const uint32_t n = peer_test::get_le32(msg);
  // This check also bounds the steps below. Once it passes, n is not zero and n rounded up to 16
  // fits in the region: at most 96 for a 128-byte envelope, exactly size - 32 for a longer one.
  if (peer::rsa_envelope_size(n) != e.size()) return false;
  Key16 mixed;
  std::copy(msg + 4, msg + 20, mixed.begin());
  Bytes region(msg + 20, msg + 116);
  region.insert(region.end(), e.begin() + 128, e.end());
  // Just the blocks that hold payload are decrypted. For n = 40 that is 48 bytes; the other 48 of
  // the region lie in the RSA block without AES and must already be zero.
  peer::aes_ecb_decrypt(mixed, region.data(), (n + 15) / 16 * 16);
  peer::Opened o;
  o.padding_checked = region.size() - n;
  o.padding_zero = std::all_of(region.begin() + n, region.end(), [](uint8_t b) { return b == 0; });
  if (!o.padding_zero && damaged == peer::Damaged::kRefuse) return false;
  // The CRC lanes cover the n payload bytes without the padding, so the payload has to be
  // decrypted before the session key can be recovered. Word k of the key is word k of the mixed
  // key XOR lane 3 - k.
  const std::array<uint32_t, 4> lanes = peer::crc_lanes(region.data(), n);
  for (int k = 0; k < 4; ++k) {
    peer_test::put_le32(o.session_key.data() + 4 * k,
                        peer_test::get_le32(mixed.data() + 4 * k) ^ lanes[3 - k]);
  }
  region.resize(n);
  o.payload = region;
  *out = o;
  // The result was built in a local and copied to *out after the last check, so each refusal above
  // leaves *out as it was.
  return true;
}

// The block the sealing key decrypts an envelope's first 128 bytes to.
Bytes raw_private(const Bytes& e) {
  const std::string pem = read_file(kDevDir + "/seal-key.pem");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes block(128);
  size_t len = block.size();
  // Without padding handling OpenSSL returns all 128 bytes, including the type byte, the padding
  // and the separator, which the crafted blocks need to change. The envelope must have at least
  // 128 bytes.
  const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                  EVP_PKEY_decrypt(ctx, block.data(), &len, e.data(), 128) > 0 && len == 128;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_TRUE(ok);
  return block;
}

// Blocks made from real envelopes, changed in every field the checks look at, and fresh blocks
// of every kind the opening refuses: the branch-free opening gives what the reference gives, in
// both modes, down to the message and to leaving *out alone on a refusal.
TEST_F(Dev, RsaOpenAgreesWithTheReferenceOnCraftedBlocks) {
  // The block is the RSA plaintext, before the public-key operation; rest is the ciphertext after
  // the first 128 bytes, empty for short envelopes.
  struct Crafted {
    std::string what;
    Bytes block, rest;
  };
  std::vector<Crafted> blocks;
  // A fixed seed makes the generator's sequence the same on each run.
  std::mt19937_64 rng(2024);
  // Lengths on both sides of the AES block edges, and of 96, where a ciphertext tail begins: 96
  // gives 128 bytes, 97 gives 144 and 113 gives 160.
  for (size_t n : {1, 15, 16, 17, 40, 79, 80, 81, 95, 96, 97, 111, 112, 113, 130, 1000}) {
    Bytes e;
    std::string err;
    ASSERT_TRUE(peer::rsa_seal_public(dep.seal_modulus, key_of(static_cast<uint32_t>(n)),
                                      random_data(n, static_cast<uint32_t>(n)), &e, &err));
    const Bytes real = raw_private(e), rest(e.begin() + 128, e.end());
    // Each change works on a fresh copy of the real block, so changes don't add up from one case
    // to the next.
    auto add = [&](const std::string& what, auto change) {
      Bytes b = real;
      change(b);
      blocks.push_back({std::to_string(n) + ": " + what, b, rest});
    };
    add("as sealed", [](Bytes&) {});
    add("first byte 1", [](Bytes& b) { b[0] = 1; });
    // 0x82 differs from the valid type 2 in its top bit alone, so a comparison that ignored high
    // bits would show up here.
    for (uint8_t t : {0, 1, 3, 0x82}) add("type " + std::to_string(t), [t](Bytes& b) { b[1] = t; });
    for (size_t at = 2; at <= 10; ++at) {
      add("zero at " + std::to_string(at), [at](Bytes& b) { b[at] = 0; });
    }
    for (size_t at : {12, 13, 64, 126, 127, 128}) {
      add("byte 11 set, next zero at " + std::to_string(at), [at](Bytes& b) {
        // Setting the low bit makes bytes 11 to 126 nonzero, so that the scan finds no zero before
        // the chosen one. The value 128 places none.
        for (size_t i = 11; i < 127; ++i) b[i] |= 1;
        if (at < 128) b[at] = 0;
      });
    }
    // For envelopes over 128 bytes the fitting lengths run from size - 47 to size - 32, so the
    // list takes both ends and their outer neighbours: 96, 97, 112 and 113 for size 144. The
    // largest values probe sign and overflow: 0xFFFFFFFF + 15 wraps to 14 in 32 bits.
    const size_t size = e.size();
    for (uint32_t len : {0u,
                         1u,
                         15u,
                         16u,
                         17u,
                         80u,
                         96u,
                         97u,
                         112u,
                         113u,
                         static_cast<uint32_t>(n - 1),
                         static_cast<uint32_t>(n + 1),
                         static_cast<uint32_t>(n + 16),
                         static_cast<uint32_t>(size - 48),
                         static_cast<uint32_t>(size - 47),
                         static_cast<uint32_t>(size - 32),
                         static_cast<uint32_t>(size - 31),
                         0xFFFFFFu,
                         0x1000000u,
                         0x80000060u,
                         0xFFFFFFFFu}) {
      // A changed length can still open. For n = 40 and length 41 the same 48 bytes are decrypted
      // and the first padding byte becomes payload, so the CRC, and with it the session key, is
      // taken over 41 bytes.
      add("length " + std::to_string(len),
          [len](Bytes& b) { peer_test::put_le32(b.data() + 12, len); });
    }
    // A changed key garbles every block; a changed ciphertext byte garbles its own block.
    add("key", [](Bytes& b) { b[16] ^= 0x40; });
    // Byte 32 starts the payload region; 47 and 48, and 111 and 112, are the two sides of an AES
    // block edge. For short payloads the later positions fall in the unencrypted zeros, where the
    // flipped bit is itself the nonzero padding.
    for (size_t at : {32, 47, 48, 111, 112, 127}) {
      add("byte " + std::to_string(at), [at](Bytes& b) { b[at] ^= 1; });
    }
    add("random message", [&](Bytes& b) {
      for (size_t i = 12; i < 128; ++i) b[i] = static_cast<uint8_t>(rng());
    });
    // Shorter envelopes have an empty tail, on which back() would be undefined.
    if (size > 128) {
      Bytes b = real, last = rest;
      last.back() ^= 1;
      blocks.push_back({std::to_string(n) + ": last byte", b, last});
    }
  }
  for (size_t size : {128, 144, 160, 1056}) {
    for (const auto& k : peer_test::kBlockKinds) {
      for (int i = 0; i < 8; ++i) {
        Bytes rest;
        Bytes b = peer_test::make_block(k.kind, size, rng, &rest);
        blocks.push_back({std::to_string(size) + " bytes: " + k.name, b, rest});
      }
    }
  }

  peer_test::PublicOp seal_op(dep.seal_modulus.data());
  int opened = 0, refused = 0;
  for (const Crafted& c : blocks) {
    // The public-key operation wraps the crafted plaintext, so rsa_open has to decrypt to exactly
    // the block that reference_open is handed directly.
    const Bytes e = seal_op.envelope(c.block, c.rest);
    ASSERT_FALSE(e.empty()) << c.what;
    for (peer::Damaged damaged : {peer::Damaged::kRefuse, peer::Damaged::kAccept}) {
      SCOPED_TRACE(c.what + (damaged == peer::Damaged::kAccept ? ", damaged taken" : ""));
      peer::Opened want, got;
      // A refusal must leave the 7 in both. On success the reference copies a fresh Opened over
      // want, so rsa_open must then leave the version at its default.
      got.version = want.version = 7;  // untouched on a refusal
      std::string err = "untouched";
      const bool ok = peer::rsa_open(*seal_key, e, &got, &err, damaged);
      ASSERT_EQ(ok, reference_open(c.block.data(), e, &want, damaged));
      EXPECT_EQ(got.version, want.version);
      EXPECT_EQ(got.payload, want.payload);
      EXPECT_EQ(got.session_key, want.session_key);
      EXPECT_EQ(got.padding_checked, want.padding_checked);
      EXPECT_EQ(got.padding_zero, want.padding_zero);
      if (ok) {
        // The error string is left alone on success, so a caller can't use it to tell whether the
        // call failed.
        EXPECT_EQ(err, "untouched");
        ++opened;
      } else {
        EXPECT_EQ(err, kRefused);
        ++refused;
      }
    }
  }
  // Both outcomes well represented, so that agreement means something.
  EXPECT_GT(opened, 150);
  // The counts are per mode: the 16 payload lengths alone give 806 blocks, each opened twice,
  // before the made blocks are added.
  EXPECT_GT(refused, 1000);
}

TEST_F(Dev, PrivateKeyChecks) {
  std::string err;
  // The keys swapped: each is recognised as the other one.
  EXPECT_EQ(peer::load_private_key(kDevDir + "/open-key.pem", dep, peer::KeyRole::kSeal, &err),
            nullptr);
  EXPECT_NE(err.find("this is the key of rsa.open_modulus"), std::string::npos) << err;
  // A key of neither modulus.
  peer::Deployment other = dep;
  // Neither field now holds the modulus of seal-key.pem, so the loader can recognise it neither as
  // the requested key nor as the other one.
  other.seal_modulus = dep.open_modulus;
  other.open_modulus[5] ^= 1;
  EXPECT_EQ(peer::load_private_key(kDevDir + "/seal-key.pem", other, peer::KeyRole::kSeal, &err),
            nullptr);
  EXPECT_NE(err.find("its modulus is not the deployment's rsa.seal_modulus"), std::string::npos)
      << err;
  EXPECT_EQ(peer::load_private_key(kDevDir + "/deployment.json", dep, peer::KeyRole::kSeal, &err),
            nullptr);
  EXPECT_NE(err.find("not an unencrypted PEM private key"), std::string::npos) << err;
  EXPECT_EQ(peer::load_private_key("/nonexistent.pem", dep, peer::KeyRole::kSeal, &err), nullptr);
  EXPECT_NE(err.find("cannot be read: No such file or directory"), std::string::npos) << err;
  // On Linux a directory can be opened for reading and fails with EISDIR at the read, so this
  // reaches a different failure from the missing file above.
  EXPECT_EQ(peer::load_private_key(kDevDir, dep, peer::KeyRole::kSeal, &err), nullptr);
  EXPECT_NE(err.find("cannot be read: Is a directory"), std::string::npos) << err;
  // The name holds a raw escape byte. The message must show it as the four characters \x1b, so
  // that a name can't send control codes to a terminal.
  EXPECT_EQ(peer::parse_private_key("junk", "k\x1b", dep, peer::KeyRole::kSeal, &err), nullptr);
  EXPECT_EQ(err, "key k\\x1b: not an unencrypted PEM private key");
  // From memory, as from the file.
  const std::string pem = read_file(kDevDir + "/open-key.pem");
  peer::PrivateKey* k = peer::parse_private_key(pem, "mem", dep, peer::KeyRole::kOpen, &err);
  EXPECT_NE(k, nullptr) << err;
  peer::free_private_key(k);
  // Newlines after the PEM text don't stop it from parsing, so the size limit is what refuses this
  // input.
  EXPECT_EQ(peer::parse_private_key(pem + std::string(16 * 1024, '\n'), "mem", dep,
                                    peer::KeyRole::kOpen, &err),
            nullptr);
  EXPECT_NE(err.find("larger than 16384 bytes"), std::string::npos) << err;
}

// The key with one bit flipped in each of the named parts; modulus and exponent unchanged.
std::string damaged_pem(const std::string& pem, std::vector<const char*> flip) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM*> parts;
  for (const char* name : {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1",
                           "rsa-exponent2", "rsa-coefficient1"}) {
    BIGNUM* v = nullptr;
    // With v null OpenSSL allocates the number, and this function owns it.
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &v), 1) << name;
    for (const char* f : flip) {
      // Bit 5 is inverted, which changes the value by 32 either way. An empty list leaves the key
      // as it was.
      if (std::string(f) == name) BN_is_bit_set(v, 5) ? BN_clear_bit(v, 5) : BN_set_bit(v, 5);
    }
    OSSL_PARAM_BLD_push_BN(bld, name, v);
    // The builder keeps pointers to the numbers and reads them in OSSL_PARAM_BLD_to_param, so they
    // are collected here and freed at the end, not inside the loop.
    parts.push_back(v);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* out = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx, &out, EVP_PKEY_KEYPAIR, params), 1);
  BIO* mem = BIO_new(BIO_s_mem());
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
  // The control: a key taken apart and rebuilt unchanged must load, so the refusals below come
  // from the flipped bits and not from the rebuilding.
  peer::PrivateKey* same =
      peer::parse_private_key(damaged_pem(pem, {}), "x", dep, peer::KeyRole::kOpen, &err);
  EXPECT_NE(same, nullptr) << err;
  peer::free_private_key(same);
  // An RSA operation through the CRT values doesn't use d, so a trial operation alone could miss
  // damage to d. The cases therefore change d by itself, CRT values by themselves, and d together
  // with both exponents.
  for (std::vector<const char*> flip :
       std::vector<std::vector<const char*>>{{"d", "rsa-exponent1", "rsa-exponent2"},
                                             {"d"},
                                             {"rsa-exponent1"},
                                             {"rsa-coefficient1"}}) {
    // The modulus is intact, so the key still matches the deployment and the refusal has to come
    // from comparing its parts.
    EXPECT_EQ(peer::parse_private_key(damaged_pem(pem, flip), "x", dep, peer::KeyRole::kOpen, &err),
              nullptr)
        << flip[0];
    EXPECT_EQ(err, "key x: its parts are not consistent (a damaged key)");
  }
}

// The RSA envelopes of tests/data/envelope_vectors.txt (development deployment): what devices
// seal opens with the sealing key; what the peer seals for devices seals again to its bytes and
// opens as devices open it; each refusal row is refused by the opener of its direction.
TEST_F(Dev, RsaEnvelopeVectors) {
  std::vector<talvex_test::VectorRow> rows;
  // A fatal failure inside the reader returns from the reader alone; this macro ends the test too,
  // so it doesn't go on with incomplete rows.
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("envelope_vectors.txt", &rows));
  size_t opened = 0, refused = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    std::string err;
    peer::Opened o;
    if (row[0] == "rsa_seal" || row[0] == "rsa_open") {
      const bool to_peer = row[0] == "rsa_seal";
      // Checked before the fields are indexed. An rsa_seal row has one field more, at index 2,
      // which isn't used here and moves the payload and envelope one place on.
      ASSERT_EQ(row.size(), to_peer ? 5u : 4u);
      const Bytes key = peer_test::hex(row[1]);
      const Bytes payload = peer_test::hex(row[to_peer ? 3 : 2]);
      const Bytes envelope = peer_test::hex(row[to_peer ? 4 : 3]);
      ASSERT_EQ(key.size(), 16u);
      if (to_peer) {
        // These envelopes were sealed with random padding, so they can be opened and compared but
        // not produced again.
        ASSERT_TRUE(peer::rsa_open(*seal_key, envelope, &o, &err)) << err;
      } else {
        Key16 k;
        std::copy(key.begin(), key.end(), k.begin());
        Bytes again;
        ASSERT_TRUE(peer::rsa_seal(*open_key, k, payload, &again, &err)) << err;
        EXPECT_EQ(again, envelope);
        ASSERT_TRUE(peer::rsa_open_public(dep.open_modulus, envelope, &o, &err)) << err;
      }
      EXPECT_TRUE(std::equal(key.begin(), key.end(), o.session_key.begin()));
      EXPECT_EQ(o.payload, payload);
      ++opened;
    } else if (row[0] == "refuse" && (row[1] == "rsa_seal" || row[1] == "rsa_open")) {
      // The fields are the word refuse, the direction, a description printed on failure, and the
      // envelope.
      ASSERT_EQ(row.size(), 4u);
      const Bytes envelope = peer_test::hex(row[3]);
      const bool opens = row[1] == "rsa_seal"
                             ? peer::rsa_open(*seal_key, envelope, &o, &err)
                             : peer::rsa_open_public(dep.open_modulus, envelope, &o, &err);
      EXPECT_FALSE(opens) << row[2];
      ++refused;
    }
  }
  // Rows of other kinds are passed over silently, so the counts catch a file whose rows are
  // missing or renamed. Refusal rows can be added without a change here; a new opening row needs
  // this number raised.
  EXPECT_EQ(opened, 16u);
  EXPECT_GE(refused, 9u);
}

}  // namespace
