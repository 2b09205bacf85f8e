// Internal pieces of the envelopes, not exported from the shared library (hidden visibility):
// the RSA sealer with the source of its padding bytes as a parameter, so that tests can seal with
// given padding and compare the envelope byte for byte.
#ifndef TALVEX_ENVELOPE_ENVELOPE_INTERNAL_H
#define TALVEX_ENVELOPE_ENVELOPE_INTERNAL_H

#include <stdint.h>

#include "envelope/envelope.h"
#include "rsa/rsa_internal.h"

namespace talvex {

// GA62 with the type 2 block's padding bytes drawn from source (GA62 draws them from
// talvex::random_bytes): the same checks, in the same order, and the same result.
int32_t rsa_envelope_seal(CipherContext* ctx, uint8_t* buf, uint32_t size, const uint8_t* modulus,
                          RandomSource source);

}  // namespace talvex

#endif
