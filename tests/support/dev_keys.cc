/*
 * Reads two 1024-bit RSA private keys from PEM files into a process-wide table indexed by Which,
 * and runs unpadded RSA on 128-byte blocks with them. load must come first: it builds the BN_CTX,
 * Montgomery contexts and decrypt contexts that private_op and public_op reuse without checking
 * for them. File and OpenSSL failures end the run through die, while public_op answers
 * out-of-range input with -1. The shared contexts are not locked, so calls must not overlap across
 * threads.
 */
#include "support/dev_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "envelope/envelope.h"
#include "support/test_bytes.h"

namespace dev_keys {
namespace {

struct Key {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  BIGNUM* d = nullptr;
  BN_MONT_CTX* mont = nullptr;
  EVP_PKEY_CTX* decrypt = nullptr;  // raw private-key operation (CRT)
};

Key g_keys[2];
BN_CTX* g_bn = nullptr;
bool g_loaded = false;

[[noreturn]] void die(const char* what, const char* path) {
  talvex_test::Fatal(std::string("dev keys: ") + what + ": " + path);
}

// g_bn must exist before this runs, since the Montgomery setup takes it as scratch space.
void load_one(Key* key, const char* path, const uint8_t* expectedModulus) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) die("cannot open", path);
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (pkey == nullptr) die("not a PEM private key", path);
  // The three pointers start null, so OpenSSL allocates the numbers and the Key entry owns them.
  if (!EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &key->n) ||
      !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &key->e) ||
      !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &key->d)) {
    die("not an RSA key", path);
  }
  key->decrypt = EVP_PKEY_CTX_new(pkey, nullptr);
  if (key->decrypt == nullptr || EVP_PKEY_decrypt_init(key->decrypt) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(key->decrypt, RSA_NO_PADDING) <= 0) {
    die("EVP_PKEY_decrypt_init", path);
  }
  // The decrypt context holds its own reference to the key, so this drops just the local one.
  EVP_PKEY_free(pkey);
  uint8_t modulus[128];
  if (BN_num_bytes(key->n) != 128 || BN_bn2binpad(key->n, modulus, 128) != 128 ||
      memcmp(modulus, expectedModulus, 128) != 0) {
    die("modulus differs from the library's deployment", path);
  }
  key->mont = BN_MONT_CTX_new();
  if (key->mont == nullptr || !BN_MONT_CTX_set(key->mont, key->n, g_bn))
    die("BN_MONT_CTX_set", path);
}

// The result is left-padded to the full block: a value of 1 fills out with 127 zero bytes and then
// 0x01.
void exp_block(const Key& key, const BIGNUM* exponent, const BIGNUM* x, uint8_t* out) {
  BIGNUM* y = BN_new();
  if (y == nullptr || !BN_mod_exp_mont(y, x, exponent, key.n, g_bn, key.mont) ||
      BN_bn2binpad(y, out, 128) != 128) {
    die("BN_mod_exp_mont", "");
  }
  BN_free(y);
}

}  // namespace

void load(const char* dir) {
  if (g_loaded) return;
  g_bn = BN_CTX_new();
  if (g_bn == nullptr) die("BN_CTX_new", dir);
  char path[4096];
  snprintf(path, sizeof path, "%s/seal-key.pem", dir);
  load_one(&g_keys[kSeal], path, GA80);
  snprintf(path, sizeof path, "%s/open-key.pem", dir);
  load_one(&g_keys[kOpen], path, ga82);
  g_loaded = true;
}

void private_op(Which which, const uint8_t* in, uint8_t* out) {
  const Key& key = g_keys[which];
  BIGNUM* x = BN_bin2bn(in, 128, nullptr);
  if (x == nullptr || BN_cmp(x, key.n) >= 0) die("private_op: block not below the modulus", "");
  BN_free(x);
  size_t outLen = 128;
  if (EVP_PKEY_decrypt(key.decrypt, out, &outLen, in, 128) <= 0 || outLen != 128) {
    die("EVP_PKEY_decrypt", "");
  }
}

int32_t public_op(Which which, const uint8_t* in, uint32_t inLen, uint8_t* out) {
  if (inLen > 128) return -1;
  const Key& key = g_keys[which];
  // An inLen of 0 is accepted: x is then 0, which is below the modulus, and out becomes 128 zero
  // bytes.
  BIGNUM* x = BN_bin2bn(in, static_cast<int>(inLen), nullptr);
  if (x == nullptr) die("BN_bin2bn", "");
  int32_t result = -1;
  if (BN_cmp(x, key.n) < 0) {
    exp_block(key, key.e, x, out);
    result = 128;
  }
  BN_free(x);
  return result;
}

}  // namespace dev_keys
