// The development deployment's two RSA private keys, through OpenSSL's BIGNUM, for the fuzz
// targets and the seed generator: raw private- and public-key operations on 128-byte blocks.
#ifndef TALVEX_TESTS_SUPPORT_DEV_KEYS_H
#define TALVEX_TESTS_SUPPORT_DEV_KEYS_H

#include <stdint.h>

namespace dev_keys {

// The key pair of the sealing modulus (GA80: the peer opens what the library seals) and of the
// opening modulus (ga82: the peer signs what the library opens).
enum Which { kSeal = 0, kOpen = 1 };

// Loads both keys from seal-key.pem and open-key.pem in dir and checks that their moduli are
// the ones the library was built with; aborts on any failure. Later calls do nothing.
void load(const char* dir);
// out = in^d mod n for the 128-byte big-endian block in, which must be below the modulus.
void private_op(Which which, const uint8_t* in, uint8_t* out);
// out (128 bytes) = x^65537 mod n for the inLen-byte big-endian x; -1 when inLen > 128 or
// x >= n, else 128.
int32_t public_op(Which which, const uint8_t* in, uint32_t inLen, uint8_t* out);

}  // namespace dev_keys

#endif
