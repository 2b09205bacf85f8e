// The development key pairs for tests on every target, read from the vector file (modulus and
// private exponent), and the private operation done with the library's own arithmetic.
#ifndef TALVEX_TESTS_SUPPORT_RSA_TEST_KEYS_H
#define TALVEX_TESTS_SUPPORT_RSA_TEST_KEYS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "mpint/mpint.h"
#include "support/mpint_test_util.h"
#include "support/vector_file.h"

namespace rsa_keys {

typedef std::vector<uint8_t> Bytes;

struct Key {
  Bytes n, d;
};

struct Vectors {
  std::map<std::string, Key> keys;           // "seal", "open"
  std::vector<talvex_test::VectorRow> rows;  // every other vector
};

// Reads rsa_vectors.txt into *v. A missing file, a key row that is not two 128-byte numbers, or
// key pairs other than exactly "seal" and "open" are fatal failures: the caller checks
// HasFatalFailure() (or wraps the call in ASSERT_NO_FATAL_FAILURE) before using *v.
inline void ReadVectors(Vectors* v) {
  v->keys.clear();
  v->rows.clear();
  std::vector<talvex_test::VectorRow> rows;
  ASSERT_NO_FATAL_FAILURE(talvex_test::ReadVectorFile("rsa_vectors.txt", &rows));
  for (const auto& row : rows) {
    if (row[0] != "key") {
      v->rows.push_back(row);
      continue;
    }
    ASSERT_EQ(row.size(), 4u) << row.where;
    Key k{talvex_test::Hex(row[2]), talvex_test::Hex(row[3])};
    ASSERT_EQ(k.n.size(), 128u) << row.where;
    ASSERT_EQ(k.d.size(), 128u) << row.where;
    v->keys[row[1]] = k;
  }
  ASSERT_EQ(v->keys.size(), 2u);
  ASSERT_EQ(v->keys.count("seal"), 1u);
  ASSERT_EQ(v->keys.count("open"), 1u);
}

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

}  // namespace rsa_keys

#endif
