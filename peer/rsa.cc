// RSA envelope.
//
// Plain form of n payload bytes in R = max(16 * ceil(n / 16) + 32, 128) bytes: n at offset 0 and
// again at 12, the session key XORed with the payload's CRC lanes in reverse order at 16, and
// the payload at 32, encrypted in ECB mode under that mixed key. The 116 bytes from offset 12 go
// into one PKCS #1 v1.5 block (nine padding bytes) whose RSA-1024 image replaces the first 128
// bytes; the rest of the payload follows it.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {

struct PrivateKey {
  EVP_PKEY* pkey = nullptr;
  Modulus modulus{};
};

void free_private_key(PrivateKey* key) {
  if (key) {
    EVP_PKEY_free(key->pkey);
    delete key;
  }
}

namespace {

using detail::fail;
using detail::load_le;
using detail::printable;
using detail::store_le;
using detail::wipe;

// A PEM RSA-1024 key is under 1 KB; this leaves room for comments and other line ends.
constexpr size_t kBlock = 128;
constexpr size_t kMessage = 116;
constexpr size_t kPadding = kBlock - 3 - kMessage;  // 9
constexpr size_t kPayloadOffset = 32;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The plain form for key and payload, payload already encrypted; R bytes.
Bytes plain_form(const Key16& session_key, const Bytes& payload) {
  const size_t n = payload.size();
  const size_t r = rsa_envelope_size(n);
  Bytes buf(r, 0);
  store_le(&buf[0], static_cast<uint32_t>(n));
  store_le(&buf[12], static_cast<uint32_t>(n));
  std::copy(session_key.begin(), session_key.end(), buf.begin() + 16);
  std::copy(payload.begin(), payload.end(), buf.begin() + kPayloadOffset);
  const std::array<uint32_t, 4> lanes = crc_lanes(payload.data(), n);
  for (int k = 0; k < 4; ++k) store_le(&buf[16 + 4 * k], load_le(&buf[16 + 4 * k]) ^ lanes[3 - k]);
  Key16 mixed;
  std::copy(buf.begin() + 16, buf.begin() + 32, mixed.begin());
  aes_ecb_encrypt(mixed, buf.data() + kPayloadOffset, (n + 15) / 16 * 16);
  wipe(mixed.data(), mixed.size());
  return buf;
}

// ---- The decrypted block, without branches on its content ----
//
// Every test of a decrypted block is a mask, all ones for true and all zeros for false, made by
// arithmetic and passed through barrier(), which tells the optimiser that the value may have
// changed: it cannot know which of the two values a mask holds, so it cannot turn the selections
// and the tests built on it back into branches. The one branch is on the final verdict.

inline uint32_t barrier(uint32_t v) {
  __asm__("" : "+r"(v));
  return v;
}

// All ones when x is 0, else 0.
inline uint32_t zero_mask(uint32_t x) { return barrier(0u - ((~x & (x - 1u)) >> 31)); }

// All ones when a < b, else 0 (unsigned, the whole 32-bit range).
inline uint32_t below_mask(uint32_t a, uint32_t b) {
  return barrier(0u - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> 31));
}

// a where mask is all ones, b where it is 0.
inline uint8_t select_byte(uint32_t mask, uint8_t a, uint8_t b) {
  return static_cast<uint8_t>((a & mask) | (b & ~mask));
}

// The payload lengths an envelope of `size` bytes can carry, [first, first + count): 1 to 96 in
// 128 bytes, else the 16 lengths whose blocks fill it, up to kMaxPayload. A size that no length
// fits has a count of 0. Public: the size alone decides.
struct LengthRange {
  uint32_t first = 0, count = 0;
};
LengthRange lengths_for(size_t size) {
  if (size == kBlock) return {1, kBlock - kPayloadOffset};
  if (size < kBlock + 16 || size > rsa_envelope_size(kMaxPayload)) return {};
  const uint32_t last = static_cast<uint32_t>(std::min<size_t>(size - kPayloadOffset, kMaxPayload));
  const uint32_t first = static_cast<uint32_t>(size - kPayloadOffset - 15);
  return {first, last >= first ? last - first + 1 : 0};
}

// The payload region (the R - 32 bytes from offset 32 of the plain form) holds the payload and
// then zero bytes. The blocks of it that can hold those zero bytes, whatever the length word
// says within the range the size allows: all six of a 128-byte envelope's, which lie in the RSA
// block, or the last block of a longer one, which lies past it.
constexpr size_t kTailMax = kBlock - kPayloadOffset;  // 96

// The verdict on one decrypted block and what opening it needs.
struct Verdict {
  uint32_t opened = 0;        // mask
  uint32_t padding_zero = 0;  // mask
  uint32_t n = 0;             // the length word
  Key16 mixed{};              // the session key as sent, mixed with the CRC lanes
  // The decrypted bytes of the payload region at [tail_offset, tail_offset + tail_size): the
  // whole region of a 128-byte envelope (its blocks past the payload left as the block carries
  // them), else its last block.
  uint8_t tail[kTailMax] = {0};
  size_t tail_offset = 0, tail_size = 0;
  ~Verdict() {
    wipe(tail, sizeof tail);
    wipe(mixed.data(), mixed.size());
  }
};

// Checks a decrypted block of the given type against the envelope e with the same work for
// every block of e's size: no branch and no memory address depends on the block. A PKCS #1 v1.5
// block of kMessage message bytes: 00, the type, nine non-zero padding bytes, 00 at offset 11,
// then the message (the length word, the mixed session key, the first 96 bytes of the payload
// region). The length word must fit e's size; the blocks that hold the padding after the payload
// are decrypted whatever the tests before found, and the padding must be zero unless damaged
// envelopes are taken.
void judge(const uint8_t block[kBlock], int type, const Bytes& e, Damaged damaged, Verdict* v) {
  uint32_t bad = block[0] | (block[1] ^ static_cast<uint32_t>(type)) | block[2 + kPadding];
  uint32_t zero_in_padding = 0;
  for (size_t i = 2; i < 2 + kPadding; ++i) zero_in_padding |= zero_mask(block[i]);
  const uint32_t well_formed = zero_mask(bad) & ~zero_in_padding;

  const uint8_t* msg = block + kBlock - kMessage;
  const uint32_t n = load_le(msg);
  const LengthRange range = lengths_for(e.size());
  const uint32_t fits = below_mask(n - range.first, range.count);
  std::copy(msg + 4, msg + 20, v->mixed.begin());

  const uint8_t* region = msg + 20;  // its first 96 bytes, in the block
  uint32_t nonzero = 0;
  if (e.size() == kBlock) {
    // Blocks of the region past the payload's blocks are plain zero bytes, not ciphertext: all
    // six decrypted, and each kept or left as it is by whether the payload reaches into it.
    v->tail_offset = 0;
    v->tail_size = kTailMax;
    aes_ecb_decrypt(v->mixed, region, v->tail, kTailMax);
    for (size_t k = 0; k < kTailMax / 16; ++k) {
      const uint32_t in_payload = below_mask(static_cast<uint32_t>(16 * k), n);
      for (size_t j = 16 * k; j < 16 * k + 16; ++j) {
        v->tail[j] = select_byte(in_payload, v->tail[j], region[j]);
      }
    }
  } else {
    v->tail_offset = e.size() - kPayloadOffset - 16;
    v->tail_size = 16;
    aes_ecb_decrypt(v->mixed, e.data() + e.size() - 16, v->tail, 16);
  }
  // A size no length fits has no offset to speak of: its count of 0 refuses it anyway.
  const uint32_t base = range.count ? static_cast<uint32_t>(v->tail_offset) : 0;
  for (size_t i = 0; i < v->tail_size; ++i) {
    nonzero |= v->tail[i] & ~below_mask(base + static_cast<uint32_t>(i), n);
  }
  const uint32_t padding_zero = zero_mask(nonzero);
  const uint32_t accept = damaged == Damaged::kAccept ? ~0u : 0u;
  v->opened = barrier(well_formed & fits & (padding_zero | accept));
  v->padding_zero = padding_zero;
  v->n = n;
}

// Opens e after judge() found it good: the rest of the payload region decrypted, the payload
// and the sender's session key recovered. From here the length is public: it is the payload's.
void finish(const uint8_t block[kBlock], const Bytes& e, const Verdict& v, Opened* out) {
  const size_t n = v.n, size = e.size() - kPayloadOffset;
  Bytes region(size);
  const uint8_t* msg = block + kBlock - kMessage;
  if (v.tail_size == size) {
    std::copy(v.tail, v.tail + size, region.begin());
  } else {
    // Before the last block: the 96 bytes in the RSA block, then those past it.
    std::copy(msg + 20, msg + kMessage, region.begin());
    std::copy(e.begin() + kBlock, e.end() - 16, region.begin() + kTailMax);
    aes_ecb_decrypt(v.mixed, region.data(), v.tail_offset);
    std::copy(v.tail, v.tail + 16, region.begin() + static_cast<std::ptrdiff_t>(v.tail_offset));
  }
  Opened o;
  o.version = 0;
  o.padding_checked = size - n;
  o.padding_zero = v.padding_zero != 0;
  const std::array<uint32_t, 4> lanes = crc_lanes(region.data(), n);
  for (int k = 0; k < 4; ++k) {
    store_le(o.session_key.data() + 4 * k, load_le(v.mixed.data() + 4 * k) ^ lanes[3 - k]);
  }
  wipe(region.data() + n, size - n);
  region.resize(n);
  o.payload = std::move(region);
  *out = std::move(o);
}

// The opening after the RSA operation: judge(), one branch on its verdict, finish().
bool open_block(const uint8_t block[kBlock], int type, const Bytes& e, Opened* out,
                Damaged damaged) {
  Verdict v;
  judge(block, type, e, damaged, &v);
  if (v.opened == 0) return false;
  finish(block, e, v, out);
  return true;
}

bool check_size(const Bytes& e, std::string* error) {
  if (e.size() < kBlock) {
    return fail(error, "too short for an RSA envelope: " + std::to_string(e.size()) +
                           " bytes (at least 128)");
  }
  if (e.size() != kBlock && (e.size() - kPayloadOffset) % 16 != 0) {
    return fail(error, "not an RSA envelope: " + std::to_string(e.size()) +
                           " bytes is neither 128 nor 32 plus a multiple of 16");
  }
  return true;
}

// out = in^65537 mod modulus; false if in is not below the modulus.
bool public_op(const Modulus& modulus, const uint8_t in[kBlock], uint8_t out[kBlock]) {
  Bn n(BN_bin2bn(modulus.data(), kBlock, nullptr)), x(BN_bin2bn(in, kBlock, nullptr));
  Bn e(BN_new()), y(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  bool ok = n && x && e && y && ctx && BN_set_word(e.get(), 65537) && !BN_is_zero(n.get()) &&
            BN_cmp(x.get(), n.get()) < 0 && BN_mod_exp(y.get(), x.get(), e.get(), n.get(), ctx) &&
            BN_bn2binpad(y.get(), out, kBlock) == static_cast<int>(kBlock);
  BN_CTX_free(ctx);
  return ok;
}

// out = in^d mod n with the private key (no padding); false if in is not below the modulus.
bool private_op(const PrivateKey& key, const uint8_t in[kBlock], uint8_t out[kBlock]) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.pkey, nullptr);
  size_t len = kBlock;
  bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
            EVP_PKEY_decrypt(ctx, out, &len, in, kBlock) > 0 && len == kBlock;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

std::string key_role_name(KeyRole role) {
  return role == KeyRole::kSeal ? "rsa.seal_modulus" : "rsa.open_modulus";
}

int no_passphrase(char*, int, int, void*) { return -1; }

}  // namespace

size_t rsa_envelope_size(size_t n) {
  if (n < 1 || n > kMaxPayload) return 0;
  return std::max<size_t>((n + 15) / 16 * 16 + kPayloadOffset, kBlock);
}

PrivateKey* load_private_key(const std::string& path, const Deployment& d, KeyRole role,
                             std::string* error) {
  detail::Secret pem;
  std::string reason;
  if (detail::read_file(path, kMaxKeyBytes, &pem.text, &reason)) {
    return parse_private_key(pem.text, path, d, role, error);
  }
  fail(error, "key " + printable(path) + ": cannot be read: " + reason);
  return nullptr;
}

PrivateKey* parse_private_key(const std::string& pem, const std::string& name, const Deployment& d,
                              KeyRole role, std::string* error) {
  const std::string where = "key " + printable(name) + ": ";
  if (pem.size() > kMaxKeyBytes) {
    fail(error, where + "larger than " + std::to_string(kMaxKeyBytes) + " bytes");
    return nullptr;
  }
  // The record first, so that nothing after the key is read can leave it unreleased.
  std::unique_ptr<PrivateKey, void (*)(PrivateKey*)> key(new PrivateKey, free_private_key);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) {
    fail(error, where + "out of memory");
    return nullptr;
  }
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, no_passphrase, nullptr);
  BIO_free(bio);
  if (!pkey) {
    fail(error, where + "not an unencrypted PEM private key");
    return nullptr;
  }
  key->pkey = pkey;
  if (!EVP_PKEY_is_a(pkey, "RSA")) {
    fail(error, where + "not an RSA key");
    return nullptr;
  }
  BIGNUM *n_raw = nullptr, *e_raw = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n_raw);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e_raw);
  Bn n(n_raw), e(e_raw);
  Modulus m{};
  if (!n || !e || BN_num_bytes(n.get()) != static_cast<int>(kBlock) ||
      BN_bn2binpad(n.get(), m.data(), kBlock) != static_cast<int>(kBlock)) {
    fail(error, where + "not an RSA-1024 key");
    return nullptr;
  }
  if (!BN_is_word(e.get(), 65537)) {
    fail(error, where + "its public exponent is not 65537");
    return nullptr;
  }
  // Every part against the others: primes, n = pq, d against e, the CRT exponents and
  // coefficient. A key damaged in d or the CRT parts would otherwise seal blocks nobody opens.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  const bool consistent = check && EVP_PKEY_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  if (!consistent) {
    fail(error, where + "its parts are not consistent (a damaged key)");
    return nullptr;
  }
  const Modulus& want = role == KeyRole::kSeal ? d.seal_modulus : d.open_modulus;
  const Modulus& other = role == KeyRole::kSeal ? d.open_modulus : d.seal_modulus;
  if (m != want) {
    if (m == other) {
      fail(error, where + "this is the key of " +
                      key_role_name(role == KeyRole::kSeal ? KeyRole::kOpen : KeyRole::kSeal) +
                      "; this needs the key of " + key_role_name(role));
    } else {
      fail(error, where + "its modulus is not the deployment's " + key_role_name(role));
    }
    return nullptr;
  }
  key->modulus = m;
  return key.release();
}

bool rsa_open(const PrivateKey& seal_key, const Bytes& e, Opened* out, std::string* error,
              Damaged damaged) {
  if (!check_size(e, error)) return false;
  uint8_t block[kBlock];
  // Whether the RSA operation runs depends on the envelope alone (a value below the modulus);
  // what follows it, on the decrypted block, runs the same whatever the block holds.
  bool ok = private_op(seal_key, e.data(), block) && open_block(block, 2, e, out, damaged);
  wipe(block, sizeof block);
  if (!ok) {
    return fail(error,
                "does not open: not an RSA envelope sealed for this key "
                "(damaged, or sealed for another key)");
  }
  return true;
}

bool rsa_open_public(const Modulus& open_modulus, const Bytes& e, Opened* out, std::string* error,
                     Damaged damaged) {
  if (!check_size(e, error)) return false;
  uint8_t block[kBlock];
  bool ok = public_op(open_modulus, e.data(), block) && open_block(block, 1, e, out, damaged);
  wipe(block, sizeof block);
  if (!ok) {
    return fail(error,
                "does not open: not an RSA envelope made with the key of "
                "rsa.open_modulus (damaged, or made with another key)");
  }
  return true;
}

namespace {

// Seals with a block of the given type: type 1 through the private key, type 2 through the
// public modulus.
bool seal(int type, const PrivateKey* key, const Modulus* modulus, const Key16& session_key,
          const Bytes& payload, Bytes* envelope, std::string* error) {
  if (rsa_envelope_size(payload.size()) == 0) {
    return fail(error, "a payload of " + std::to_string(payload.size()) +
                           " bytes has no envelope (1 to 16777215 bytes)");
  }
  uint8_t block[kBlock];
  block[0] = 0;
  block[1] = static_cast<uint8_t>(type);
  if (type == 1) {
    std::fill(block + 2, block + 2 + kPadding, 0xFF);
  } else {
    for (size_t i = 2; i < 2 + kPadding; ++i) {
      do {
        if (!random_bytes(&block[i], 1)) return fail(error, "the random generator failed");
      } while (block[i] == 0);
    }
  }
  block[2 + kPadding] = 0;
  Bytes buf = plain_form(session_key, payload);
  std::copy(buf.begin() + 12, buf.begin() + kBlock, block + 3 + kPadding);
  bool ok =
      type == 1 ? private_op(*key, block, buf.data()) : public_op(*modulus, block, buf.data());
  if (ok && type == 1) {
    // The block the devices will open, checked as they open it: a fault in the private
    // operation must not leave here as an envelope.
    uint8_t back[kBlock];
    ok = public_op(key->modulus, buf.data(), back) && std::equal(back, back + kBlock, block);
    wipe(back, sizeof back);
  }
  wipe(block, sizeof block);
  if (!ok) {
    wipe(buf.data(), buf.size());
    return fail(error, "the RSA operation failed");
  }
  *envelope = std::move(buf);
  return true;
}

}  // namespace

bool rsa_seal(const PrivateKey& open_key, const Key16& session_key, const Bytes& payload,
              Bytes* envelope, std::string* error) {
  return seal(1, &open_key, nullptr, session_key, payload, envelope, error);
}

bool rsa_seal_public(const Modulus& seal_modulus, const Key16& session_key, const Bytes& payload,
                     Bytes* envelope, std::string* error) {
  return seal(2, nullptr, &seal_modulus, session_key, payload, envelope, error);
}

}  // namespace peer
