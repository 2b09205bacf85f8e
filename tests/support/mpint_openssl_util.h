// Conversions between digit arrays and OpenSSL BIGNUMs, for tests and the vector generator.
#ifndef TALVEX_TESTS_SUPPORT_MPINT_OPENSSL_UTIL_H
#define TALVEX_TESTS_SUPPORT_MPINT_OPENSSL_UTIL_H

#include <openssl/bn.h>

#include <memory>
#include <vector>

#include "support/mpint_test_util.h"

namespace mpint_test {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
typedef std::unique_ptr<BIGNUM, BnFree> Bn;
typedef std::unique_ptr<BN_CTX, BnCtxFree> BnCtx;

inline Bn new_bn() { return Bn(BN_new()); }

// Digits run least significant first and OpenSSL reads big-endian, so byte k of digit i lands 4 *
// i + k places from the end: the single digit 0x01020304 becomes 00 01 02 03 04. The extra leading
// zero keeps the buffer non-empty when n is 0, giving the value 0.
inline Bn to_bn(const uint32_t* a, size_t n) {
  std::vector<uint8_t> bytes(4 * n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < 4; ++k)
      bytes[bytes.size() - 1 - 4 * i - k] = static_cast<uint8_t>(a[i] >> (8 * k));
  }
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}
inline Bn to_bn(const Digits& a) { return to_bn(a.data(), a.size()); }

// The value of b as n digits; b must fit.
inline Digits from_bn(const BIGNUM* b, size_t n) {
  std::vector<uint8_t> bytes(4 * n);
  // A value too large for n digits makes the conversion fail and yields an empty array.
  if (n > 0 && BN_bn2binpad(b, bytes.data(), static_cast<int>(bytes.size())) < 0) return Digits();
  Digits r(n, 0);
  // Reverses to_bn: with n = 2, the value 2^32 + 5 gives the digits {5, 1}.
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < 4; ++k)
      r[i] |= static_cast<uint32_t>(bytes[bytes.size() - 1 - 4 * i - k]) << (8 * k);
  }
  return r;
}

}  // namespace mpint_test

#endif
