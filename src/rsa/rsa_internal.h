// Internal pieces of the RSA operations, not exported from the shared library (hidden
// visibility): the type 2 encryption with the random source as a parameter, so tests can make
// the source fail, and the Montgomery exponentiation behind GF05 at both digit widths.
#ifndef TALVEX_RSA_RSA_INTERNAL_H
#define TALVEX_RSA_RSA_INTERNAL_H

#include <stdint.h>

namespace talvex {

// A source of random bytes with the contract of talvex::random_bytes: 0 when all len bytes were
// filled, -1 otherwise.
typedef int32_t (*RandomSource)(uint8_t* out, uint32_t len);

// GF01 with its padding bytes drawn from source. Returns 128, or -1 (message longer than 117
// bytes, source failed, modulus refused) with nothing written to out.
int32_t rsa_encrypt_type2(uint8_t* out, const uint8_t* msg, uint32_t msgLen, const uint8_t* modulus,
                          RandomSource source);

// y = x^65537 mod n over nd digits (32-bit, least significant first), for an odd n of nd = 1 to
// 32 significant digits and x < n (x has nd digits). Constant time in x: no branch and no
// address depends on it. Uses 64-bit limbs where the compiler has a 128-bit product (with MULX
// and ADX rows on x86-64 CPUs that have them, for a 1024-bit n), else 32-bit limbs. y may be x.
void rsa_pow65537(uint32_t* y, const uint32_t* x, const uint32_t* n, uint32_t nd);

// The paths of rsa_pow65537, for tests that hold them against each other.
enum RsaPath {
  kRsaPath32,     // 32-bit limbs (the ARMv7 path; on every target)
  kRsaPath64,     // 64-bit limbs, portable rows (targets with a 128-bit product)
  kRsaPath64Adx,  // 64-bit limbs, MULX/ADX rows for 1024-bit moduli (x86-64 with BMI2 and ADX)
};

// rsa_pow65537 on the given path: 0, or -1 (nothing written) when this build or CPU lacks it.
int32_t rsa_pow65537_path(uint32_t* y, const uint32_t* x, const uint32_t* n, uint32_t nd,
                          RsaPath path);

}  // namespace talvex

#endif
