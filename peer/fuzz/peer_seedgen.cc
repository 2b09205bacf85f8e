// Writes the seed corpora of the peer library's fuzz targets, made with the peer module:
//   peer_seedgen OUT_DIR DEV_DEPLOYMENT_DIR [MORE_DEPLOYMENT_FILES...]
// OUT_DIR/<target>/seed-NNN for peer_aes_open, peer_text_open, peer_rsa_open, peer_deployment
// and peer_key.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "peer/peer.h"
#include "peer/tests/support/test_support.h"

namespace {

using peer::Bytes;
using peer_test::die;
using peer_test::read_file;

// Builds seed inputs for five fuzz targets from one development deployment, one directory per
// target. A Corpus creates its directory when constructed and numbers files from its own count, in
// the order of the add calls, so the order of calls in main decides which seed gets which name.
// main loads the deployment before sealing, because the envelopes depend on its values, and then
// adds the deployment and key files as they stand on disk.
struct Corpus {
  Corpus(const std::string& root, const char* target) : dir(root + "/" + target) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) die("cannot create " + dir);
  }
  void add(const std::string& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03d", count++);
    std::ofstream out(dir + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) die("cannot write " + dir + name);
  }
  void add(const Bytes& b) { add(std::string(b.begin(), b.end())); }
  std::string dir;
  int count = 0;
};

// Byte i is i * 7 + n modulo 256, so payloads of different sizes differ from their first bytes: n
// = 15 starts 15, 22, 29.
Bytes payload_of(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + n);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: peer_seedgen OUT_DIR DEV_DEPLOYMENT_DIR [DEPLOYMENT_FILES...]");
  const std::string out = argv[1], dev = argv[2];
  if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) die("cannot create " + out);
  peer::Deployment d;
  std::string err;
  if (!peer::load_deployment(dev + "/deployment.json", &d, &err)) die(err);

  Corpus aes(out, "peer_aes_open"), text(out, "peer_text_open"), rsa(out, "peer_rsa_open");
  peer::Key16 key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x30 + i);
  // Sizes 15, 16 and 17 straddle a 16-byte block edge. Six sizes with two versions give 12 AES and
  // 12 text seeds, and the doubled sizes 2 to 200 give six RSA seeds.
  for (size_t n : {1, 15, 16, 17, 33, 100}) {
    for (int version : {1, 2}) {
      Bytes e;
      std::string t;
      if (!peer::aes_seal(d, version, key, payload_of(n), &e, &err)) die(err);
      aes.add(e);
      if (!peer::text_seal(d, version, key, payload_of(n), &t, &err)) die(err);
      text.add(t);
    }
    Bytes r;
    if (!peer::rsa_seal_public(d.seal_modulus, key, payload_of(n * 2), &r, &err)) die(err);
    rsa.add(r);
  }

  Corpus deployment(out, "peer_deployment");
  deployment.add(read_file(dev + "/deployment.json"));
  for (int i = 3; i < argc; ++i) deployment.add(read_file(argv[i]));

  // The first byte says which key the PEM text is offered as (bit 0 set: the sealing key).
  Corpus keys(out, "peer_key");
  keys.add("\x01" + read_file(dev + "/seal-key.pem"));
  // The zero byte needs the counted constructor: a "\0" literal would join as an empty string and
  // the selector would be lost.
  keys.add(std::string(1, '\0') + read_file(dev + "/open-key.pem"));
  return 0;
}
