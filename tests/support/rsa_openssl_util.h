// OpenSSL helpers for the RSA tests and the vector generator: the development key pairs, raw
// private and public operations, and type 1 blocks both well-formed and malformed.
#ifndef TALVEX_TESTS_SUPPORT_RSA_OPENSSL_UTIL_H
#define TALVEX_TESTS_SUPPORT_RSA_OPENSSL_UTIL_H

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace rsa_test {

typedef std::vector<uint8_t> Bytes;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> Pkey;

// Reads a PEM private key of the development deployment ("seal-key.pem", "open-key.pem").
inline Pkey load_key(const std::string& dir, const std::string& file) {
  FILE* f = fopen((dir + "/" + file).c_str(), "r");
  if (f == nullptr) return Pkey();
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  return Pkey(k);
}

// One number of the key ("n", "d", ...) as 128 bytes, most significant first; zeros when the
// key has no such number.
inline Bytes key_number(EVP_PKEY* key, const char* name) {
  BIGNUM* v = nullptr;
  Bytes out(128, 0);
  if (EVP_PKEY_get_bn_param(key, name, &v) == 1) BN_bn2binpad(v, out.data(), 128);
  BN_clear_free(v);
  return out;
}

// The key's 128-byte modulus and private exponent.
inline Bytes modulus_of(EVP_PKEY* key) { return key_number(key, "n"); }
inline Bytes private_exponent_of(EVP_PKEY* key) { return key_number(key, "d"); }

// One EVP operation with the given padding; empty on failure.
inline Bytes run(EVP_PKEY* key, const Bytes& in, int padding, bool sign, bool decrypt) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(512);
  size_t outLen = out.size();
  bool ok = ctx != nullptr;
  if (ok && sign) ok = EVP_PKEY_sign_init(ctx) == 1;
  if (ok && decrypt) ok = EVP_PKEY_decrypt_init(ctx) == 1;
  if (ok && !sign && !decrypt) ok = EVP_PKEY_encrypt_init(ctx) == 1;
  if (ok) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
  if (ok && sign) ok = EVP_PKEY_sign(ctx, out.data(), &outLen, in.data(), in.size()) == 1;
  if (ok && decrypt) ok = EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size()) == 1;
  if (ok && !sign && !decrypt)
    ok = EVP_PKEY_encrypt(ctx, out.data(), &outLen, in.data(), in.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return Bytes();
  out.resize(outLen);
  return out;
}

// x^d mod n of a 128-byte block (no padding).
inline Bytes raw_private(EVP_PKEY* key, const Bytes& block) {
  return run(key, block, RSA_NO_PADDING, false, true);
}
// x^65537 mod n of a 128-byte block (no padding).
inline Bytes raw_public(EVP_PKEY* key, const Bytes& block) {
  return run(key, block, RSA_NO_PADDING, false, false);
}
// OpenSSL's own type 1 block around msg, put through the private operation.
inline Bytes sign_type1(EVP_PKEY* key, const Bytes& msg) {
  return run(key, msg, RSA_PKCS1_PADDING, true, false);
}
// PKCS #1 v1.5 type 2 decryption; empty when OpenSSL refuses the block.
inline Bytes decrypt_type2(EVP_PKEY* key, const Bytes& cipher) {
  return run(key, cipher, RSA_PKCS1_PADDING, false, true);
}

// A 128-byte block: type byte, non-zero padding up to sep (exclusive), zero at sep, then
// message bytes (non-zero) to the end.
inline Bytes make_block(std::mt19937& rng, uint8_t type, uint32_t sep) {
  Bytes b(128);
  b[0] = 0x00;
  b[1] = type;
  for (uint32_t i = 2; i < 128; ++i) b[i] = static_cast<uint8_t>(1 + rng() % 255);
  if (sep < 128) b[sep] = 0x00;
  return b;
}

struct Type1Case {
  std::string name;
  Bytes block;     // the block the public operation must give
  int32_t result;  // GF06's result: the message length, or -1
};

// The type 1 blocks GF06 must accept or refuse, made by hand (OpenSSL's own padding is tested
// apart). Padding bytes are random non-zero values, not 0xFF.
inline std::vector<Type1Case> type1_cases(std::mt19937& rng) {
  std::vector<Type1Case> cases;
  cases.push_back({"separator at 10", make_block(rng, 1, 10), 117});
  cases.push_back({"separator at 11", make_block(rng, 1, 11), 116});
  cases.push_back({"separator at 12", make_block(rng, 1, 12), 115});
  cases.push_back({"separator at 126", make_block(rng, 1, 126), 1});
  cases.push_back({"separator at 9", make_block(rng, 1, 9), -1});
  cases.push_back({"separator at 2", make_block(rng, 1, 2), -1});
  cases.push_back({"no zero byte", make_block(rng, 1, 128), -1});
  cases.push_back({"only byte 127 zero", make_block(rng, 1, 127), -1});
  cases.push_back({"type 2", make_block(rng, 2, 11), -1});
  cases.push_back({"type 0", make_block(rng, 0, 11), -1});
  Bytes lead = make_block(rng, 1, 11);
  lead[0] = 0x01;
  cases.push_back({"first byte not zero", lead, -1});
  // Two zeros: the first one counts, even if a later one would give a valid length.
  Bytes two = make_block(rng, 1, 9);
  two[11] = 0x00;
  cases.push_back({"separator at 9, zero at 11", two, -1});
  return cases;
}

}  // namespace rsa_test

#endif
