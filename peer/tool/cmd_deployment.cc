// talvex-peer deployment new: a new deployment and its two key pairs.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

bool random_below(uint32_t bound, uint32_t* out) {
  // Rejection sampling keeps every value equally likely.
  const uint32_t limit = 0xFFFFFFFFu - 0xFFFFFFFFu % bound;
  for (;;) {
    uint8_t b[4];
    if (!peer::random_bytes(b, 4)) return false;
    uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (v < limit) {
      *out = v % bound;
      return true;
    }
  }
}

// A new RSA-1024 key pair with exponent 65537: its modulus and its private key as PEM.
bool new_key_pair(peer::Modulus* modulus, std::string* pem) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
  if (!pkey) return false;
  BIGNUM* n = nullptr;
  BIO* bio = BIO_new(BIO_s_mem());
  bool ok = bio && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) && BN_num_bits(n) == 1024 &&
            BN_bn2binpad(n, modulus->data(), 128) == 128 &&
            PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    pem->assign(data, static_cast<size_t>(len));
  }
  BIO_free(bio);  // BIO_s_mem clears its buffer on free
  BN_free(n);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

int cmd_deployment(const Options& o) {
  Failure f{};
  if (o.words.size() < 2 || o.words[1] != "new") {
    return report({kUsage, "deployment needs the action new (talvex-peer deployment new DIR)"});
  }
  for (const auto& g : o.given) {
    if (g != "--help" && g != "-h") return report({kUsage, "deployment new takes no option " + g});
  }
  if (o.words.size() != 3) return report({kUsage, "deployment new needs one directory"});
  const std::string dir = o.words[2];
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return report({kFailure, "cannot create " + dir + ": " + std::strerror(errno)});
  }
  const std::string json_path = dir + "/deployment.json", seal_path = dir + "/seal-key.pem",
                    open_path = dir + "/open-key.pem";
  for (const auto& p : {json_path, seal_path, open_path}) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) return report({kBadInput, p + " already exists; not overwritten"});
  }

  peer::Deployment d;
  std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint32_t v[6];
  bool ok = true;
  for (uint32_t i = 63; ok && i > 0; --i) {  // Fisher-Yates
    uint32_t j;
    ok = random_below(i + 1, &j);
    if (ok) std::swap(alphabet[i], alphabet[j]);
  }
  ok = ok && random_below(0x10000, &v[0]) && random_below(0x100, &v[1]) &&
       random_below(0x10000, &v[2]) && random_below(0x100, &v[3]) &&
       random_below(0x100, &v[4]) && peer::random_bytes(reinterpret_cast<uint8_t*>(&v[5]), 4);
  if (!ok) return report({kFailure, "the random generator failed"});
  d.alphabet = alphabet;
  d.v1_multiplier = v[0];
  d.v1_offset = v[1];
  d.v2_multiplier = v[2];
  d.v2_start = v[3];
  d.v2_step = v[4];
  d.scramble = v[5];
  std::string seal_pem, open_pem;
  if (!new_key_pair(&d.seal_modulus, &seal_pem) || !new_key_pair(&d.open_modulus, &open_pem)) {
    return report({kFailure, "RSA key generation failed"});
  }
  const std::string json = peer::deployment_json(d);
  peer::Deployment check;
  std::string err;
  if (!peer::parse_deployment(json, json_path, &check, &err)) return report({kFailure, err});

  std::vector<std::string> made;
  ok = create_file(seal_path, seal_pem, 0600, &f) && (made.push_back(seal_path), true) &&
       create_file(open_path, open_pem, 0600, &f) && (made.push_back(open_path), true) &&
       create_file(json_path, json, 0644, &f);
  for (auto* s : {&seal_pem, &open_pem}) {
    volatile char* p = &(*s)[0];
    for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  }
  if (!ok) {
    for (const auto& p : made) ::unlink(p.c_str());
    return report(f);
  }
  std::cout << "wrote " << json_path << "\n"
            << "wrote " << seal_path << " (private key of rsa.seal_modulus, owner only)\n"
            << "wrote " << open_path << " (private key of rsa.open_modulus, owner only)\n";
  return kOk;
}

}  // namespace tool
