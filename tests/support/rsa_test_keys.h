// The development key pairs for tests on every target, read from the vector file (modulus and
// private exponent), and the private operation done with the library's own arithmetic.
#ifndef TALVEX_TESTS_SUPPORT_RSA_TEST_KEYS_H
#define TALVEX_TESTS_SUPPORT_RSA_TEST_KEYS_H

#include <stdint.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mpint/mpint.h"
#include "support/mpint_test_util.h"

namespace rsakeys {

typedef std::vector<uint8_t> Bytes;

struct Key {
  Bytes n, d;
};

struct Vectors {
  std::map<std::string, Key> keys;  // "seal", "open"
  std::vector<std::string> lines;   // every other vector line
};

inline const Vectors& vectors() {
  static Vectors v = [] {
    Vectors r;
    std::ifstream in(TALVEX_TEST_DATA_DIR "/rsa_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string op, name, n, d;
      ls >> op;
      if (op == "key") {
        ls >> name >> n >> d;
        r.keys[name] = Key{mptest::bytes_from_hex(n), mptest::bytes_from_hex(d)};
      } else {
        r.lines.push_back(line);
      }
    }
    return r;
  }();
  return v;
}

inline const Key& key(const std::string& name) { return vectors().keys.at(name); }

// c^d mod n of a 128-byte block.
inline Bytes private_op(const Key& k, const uint8_t* c) {
  uint32_t x[MP_MAX_DIGITS], n[MP_MAX_DIGITS], d[MP_MAX_DIGITS], y[MP_MAX_DIGITS];
  GG01(x, MP_MAX_DIGITS, c, 128);
  GG01(n, MP_MAX_DIGITS, k.n.data(), 128);
  GG01(d, MP_MAX_DIGITS, k.d.data(), 128);
  GG12(y, x, d, 32, n, 32);
  Bytes out(128);
  GG02(out.data(), 128, y, 32);
  return out;
}

}  // namespace rsakeys

#endif
