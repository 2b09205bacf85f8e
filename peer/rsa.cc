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

// Recovers payload and session key from the 116-byte message and the rest of the envelope;
// false when the length word does not fit the envelope, or (when refusing damaged envelopes)
// the padding is not zero. The caller gives the one message of a refused RSA envelope.
bool from_message(const uint8_t* msg, const Bytes& e, Opened* out, Damaged damaged) {
  const uint32_t n = load_le(msg);
  if (rsa_envelope_size(n) != e.size()) return false;
  Key16 mixed;
  std::copy(msg + 4, msg + 20, mixed.begin());
  Bytes region(msg + 20, msg + kMessage);
  region.insert(region.end(), e.begin() + kBlock, e.end());
  const size_t cipher = (n + 15) / 16 * 16;
  aes_ecb_decrypt(mixed, region.data(), cipher);
  Opened o;
  o.version = 0;
  o.padding_checked = region.size() - n;
  o.padding_zero = std::all_of(region.begin() + n, region.end(), [](uint8_t b) { return b == 0; });
  if (!o.padding_zero && damaged == Damaged::kRefuse) {
    wipe(region.data(), region.size());
    wipe(mixed.data(), mixed.size());
    return false;
  }
  const std::array<uint32_t, 4> lanes = crc_lanes(region.data(), n);
  for (int k = 0; k < 4; ++k) {
    store_le(o.session_key.data() + 4 * k, load_le(mixed.data() + 4 * k) ^ lanes[3 - k]);
  }
  wipe(region.data() + n, region.size() - n);
  region.resize(n);
  o.payload = std::move(region);
  wipe(mixed.data(), mixed.size());
  *out = std::move(o);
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

// The message of a PKCS #1 v1.5 block of the given type, if it is exactly kMessage bytes.
// Type 2 padding must be non-zero; type 1 padding likewise (its 0xFF bytes are not required).
bool unpad(const uint8_t block[kBlock], int type, uint8_t* msg) {
  if (block[0] != 0 || block[1] != type) return false;
  size_t sep = 2;
  while (sep < kBlock - 1 && block[sep] != 0) ++sep;
  if (sep != kBlock - 1 - kMessage) return false;
  std::copy(block + sep + 1, block + kBlock, msg);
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
  uint8_t block[kBlock], msg[kMessage];
  bool ok = private_op(seal_key, e.data(), block) && unpad(block, 2, msg) &&
            from_message(msg, e, out, damaged);
  wipe(block, sizeof block);
  wipe(msg, sizeof msg);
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
  uint8_t block[kBlock], msg[kMessage];
  bool ok = public_op(open_modulus, e.data(), block) && unpad(block, 1, msg) &&
            from_message(msg, e, out, damaged);
  wipe(block, sizeof block);
  wipe(msg, sizeof msg);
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
