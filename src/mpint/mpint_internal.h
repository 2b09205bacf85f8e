// Internal pieces of the arithmetic that tests check on their own. Not exported from the shared
// library (hidden visibility).
#ifndef TALVEX_MPINT_MPINT_INTERNAL_H
#define TALVEX_MPINT_MPINT_INTERNAL_H

#include <stdint.h>

namespace talvex {

// The division's quotient estimate: floor((t1 * 2^32 + t0) / c), computed in half digits.
// Requires c = t + 1 for a t with its high bit set other than 0xFFFFFFFF, and t1 < c.
uint32_t mp_half_digit_quotient(uint32_t t1, uint32_t t0, uint32_t c);

}  // namespace talvex

#endif
