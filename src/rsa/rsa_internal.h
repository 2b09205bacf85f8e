// Internal entry of the type 2 encryption with the random source as a parameter, so tests can
// make the source fail. Not exported from the shared library (hidden visibility).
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

}  // namespace talvex

#endif
