// Making a new deployment, and the fingerprint that names a deployment's values.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <utility>

#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {
namespace {

using detail::fail;

// A uniformly drawn value below bound (rejection sampling), bound > 0.
bool random_below(uint32_t bound, uint32_t* out) {
  // The largest multiple of bound that fits. Values from here up are redrawn because they would
  // favour small remainders: for bound 0x100 the limit is 0xFFFFFF00, and the top 256 values are
  // thrown away.
  const uint32_t limit = 0xFFFFFFFFu - 0xFFFFFFFFu % bound;
  for (;;) {
    uint8_t b[4];
    if (!random_bytes(b, 4)) return false;
    const uint32_t v = detail::load_le(b);
    if (v < limit) {
      *out = v % bound;
      return true;
    }
  }
}

// A new RSA-1024 key pair with exponent 65537: its modulus and its private key as PEM.
bool new_key_pair(Modulus* modulus, std::string* pem) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
  if (!pkey) return false;
  BIGNUM* n = nullptr;
  BIO* bio = BIO_new(BIO_s_mem());
  // The bit count ensures the top bit that the file's modulus check demands, and BN_bn2binpad
  // writes exactly 128 big-endian bytes. The null cipher leaves the PEM unencrypted.
  bool ok = bio && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) &&
            BN_num_bits(n) == 1024 && BN_bn2binpad(n, modulus->data(), 128) == 128 &&
            PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok) {
    // data points into the BIO's own memory, so the text is copied out before BIO_free.
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    pem->assign(data, static_cast<size_t>(len));
  }
  BIO_free(bio);  // BIO_s_mem clears its buffer on free
  BN_free(n);
  EVP_PKEY_free(pkey);
  return ok;
}

std::string hex_field(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, static_cast<unsigned>(v));
  return buf;
}

}  // namespace

bool new_deployment(Deployment* out, std::string* seal_pem, std::string* open_pem,
                    std::string* error) {
  Deployment d;
  d.alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  bool ok = true;
  // j runs from 0 to i inclusive, hence the bound i + 1. Swapping keeps the same 64 symbols, each
  // once, as the alphabet check requires.
  for (uint32_t i = 63; ok && i > 0; --i) {  // Fisher-Yates
    uint32_t j = 0;
    ok = random_below(i + 1, &j);
    if (ok) std::swap(d.alphabet[i], d.alphabet[j]);
  }
  uint8_t scramble[4];
  // The bounds follow the field widths: 0x10000 for 16 bits, 0x100 for 8. The scramble takes the
  // full 32 bits, so four random bytes serve as they are.
  ok = ok && random_below(0x10000, &d.v1_multiplier) && random_below(0x100, &d.v1_offset) &&
       random_below(0x10000, &d.v2_multiplier) && random_below(0x100, &d.v2_start) &&
       random_below(0x100, &d.v2_step) && random_bytes(scramble, sizeof scramble);
  if (!ok) return fail(error, "the random generator failed");
  d.scramble = detail::load_le(scramble);
  std::string seal, open;
  if (!new_key_pair(&d.seal_modulus, &seal) || !new_key_pair(&d.open_modulus, &open)) {
    // When the second key fails, seal already holds the first private key. The outputs are still
    // untouched at this point.
    detail::wipe(&seal[0], seal.size());
    detail::wipe(&open[0], open.size());
    return fail(error, "RSA key generation failed");
  }
  *out = d;
  *seal_pem = std::move(seal);
  *open_pem = std::move(open);
  return true;
}

// Input of the fingerprint: changing a name, the order or a digit width here changes the
// fingerprints. It is built from values, so "0xe7" and "0x00e7" in a file give the same line.
std::string deployment_canonical_text(const Deployment& d) {
  std::string s;
  s += "aes_wrap_v1.multiplier=" + hex_field(d.v1_multiplier, 4) + "\n";
  s += "aes_wrap_v1.offset=" + hex_field(d.v1_offset, 2) + "\n";
  s += "aes_wrap_v2.multiplier=" + hex_field(d.v2_multiplier, 4) + "\n";
  s += "aes_wrap_v2.start=" + hex_field(d.v2_start, 2) + "\n";
  s += "aes_wrap_v2.step=" + hex_field(d.v2_step, 2) + "\n";
  s += "b64.alphabet=" + d.alphabet + "\n";
  s += "b64.scramble=" + hex_field(d.scramble, 8) + "\n";
  s += "rsa.seal_modulus=" + to_hex(d.seal_modulus.data(), d.seal_modulus.size()) + "\n";
  s += "rsa.open_modulus=" + to_hex(d.open_modulus.data(), d.open_modulus.size()) + "\n";
  return s;
}

bool deployment_fingerprint(const Deployment& d, std::string* fingerprint) {
  const std::string text = deployment_canonical_text(d);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 gives 32 bytes; the first 8 become a fingerprint of 16 hexadecimal digits.
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 8) {
    return false;
  }
  *fingerprint = to_hex(digest, 8);
  return true;
}

}  // namespace peer
