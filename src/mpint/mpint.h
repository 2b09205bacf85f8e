// Unsigned multi-precision integers: arrays of 32-bit digits, least significant first, with a
// digit count beside every array. Fixed capacity for 1024-bit RSA; no heap, no error codes:
// digit counts within capacity, room in the outputs and non-zero moduli are the caller's duty.
// An output may be the same array as an input of the same call, except the quotient and
// remainder of GG09 (distinct from each other) and GG18 (no partial overlap).
#ifndef TALVEX_MPINT_MPINT_H
#define TALVEX_MPINT_MPINT_H

#include <stdint.h>

#include "common/export.h"

// Largest digit count of a number (a dividend and a product may have twice as many).
#define MP_MAX_DIGITS 33

extern "C" {

// r (n digits) = the big-endian integer in len bytes; leading bytes beyond n digits are ignored.
TALVEX_EXPORT void GG01(uint32_t* r, uint32_t n, const uint8_t* bytes, uint32_t len);
// Writes a (n digits) into len bytes big-endian; excess leading bytes 0, excess digits dropped.
TALVEX_EXPORT void GG02(uint8_t* bytes, uint32_t len, const uint32_t* a, uint32_t n);
// r = 0 over n digits.
TALVEX_EXPORT void GG03(uint32_t* r, uint32_t n);
// r = 2^k over n digits, or 0 when k >= 32*n.
TALVEX_EXPORT void GG04(uint32_t* r, uint32_t k, uint32_t n);
// r = a - b mod 2^(32n); returns the borrow (0 or 1).
TALVEX_EXPORT uint32_t GG05(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n);
// r (2n digits) = a * b.
TALVEX_EXPORT void GG06(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n);
// r = a << k mod 2^(32n) for k <= 31, returning the bits pushed out; k >= 32 returns 0, writes
// nothing.
TALVEX_EXPORT uint32_t GG07(uint32_t* r, const uint32_t* a, uint32_t k, uint32_t n);
// r = a >> k for k <= 31, returning the bits pushed out left-aligned; k >= 32 returns 0, writes
// nothing.
TALVEX_EXPORT uint32_t GG08(uint32_t* r, const uint32_t* a, uint32_t k, uint32_t n);
// q (na digits) = a div b, s (nb digits) = a mod b; b = 0 writes nothing.
// na <= 2*MP_MAX_DIGITS, nb <= MP_MAX_DIGITS.
TALVEX_EXPORT void GG09(uint32_t* q, uint32_t* s, const uint32_t* a, uint32_t na, const uint32_t* b,
                        uint32_t nb);
// s (nb digits) = a mod b.
TALVEX_EXPORT void GG10(uint32_t* s, const uint32_t* a, uint32_t na, const uint32_t* b,
                        uint32_t nb);
// r = a * b mod m over n digits.
TALVEX_EXPORT void GG11(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m,
                        uint32_t n);
// r = a^e mod m over n digits; e has ne digits; m non-zero.
TALVEX_EXPORT void GG12(uint32_t* r, const uint32_t* a, const uint32_t* e, uint32_t ne,
                        const uint32_t* m, uint32_t n);
// r = a^-1 mod m over n digits; gcd(a, m) = 1 is not tested.
TALVEX_EXPORT void GG13(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n);
// r = gcd(a, b) over n digits.
TALVEX_EXPORT void GG14(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n);
// Number of significant bits of a.
TALVEX_EXPORT uint32_t GG15(const uint32_t* a, uint32_t n);
// 1 if a > b, -1 if a < b, 0 if equal (0 for n = 0).
TALVEX_EXPORT int32_t GG16(const uint32_t* a, const uint32_t* b, uint32_t n);
// 1 if a is zero (and for n = 0), else 0.
TALVEX_EXPORT int32_t GG17(const uint32_t* a, uint32_t n);
// r = a, digit 0 first.
TALVEX_EXPORT void GG18(uint32_t* r, const uint32_t* a, uint32_t n);
// Index of the most significant non-zero digit plus 1; 0 for zero or n = 0.
TALVEX_EXPORT uint32_t GG19(const uint32_t* a, uint32_t n);
// r = a + b mod 2^(32n); returns the carry (0 or 1).
TALVEX_EXPORT uint32_t GG20(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n);
// r = a - x*b digit by digit; returns what is still to subtract from the next digit. x = 0
// returns 0 and writes nothing.
TALVEX_EXPORT uint32_t GG21(uint32_t* r, const uint32_t* a, uint32_t x, const uint32_t* b,
                            uint32_t n);
// Number of significant bits of x, 0 to 32.
TALVEX_EXPORT uint32_t GG22(uint32_t x);
// *high:*low = x * y, from 16-bit half products.
TALVEX_EXPORT void GG23(uint32_t x, uint32_t y, uint32_t* high, uint32_t* low);

}  // extern "C"

#endif
