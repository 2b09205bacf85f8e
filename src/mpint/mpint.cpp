#include "mpint/mpint.h"

#include "common/bytes.h"
#include "mpint/mpint_internal.h"

// Unsigned arithmetic on little-endian arrays of 32-bit digits. Only 32-bit multiplications and
// 32-by-32-bit divisions are used: a digit product is built from four half-digit products and a
// quotient digit from two half-digit quotients, so the code needs no 64-bit arithmetic on any
// target. The exported members are thin wrappers over inline helpers, which lets the inner loops
// inline their digit products and comparisons even though the members themselves can be
// interposed in the shared library.

// GCC cannot follow that the work areas are written over exactly the digit counts that are read
// back (its maybe-uninitialized analysis loses track across the digit-count loops at -O2 and
// above); every read below is of digits written before.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Size of the double-length work areas: a product or dividend plus one digit.
constexpr uint32_t kWide = 2u * MP_MAX_DIGITS + 1u;

// high:low = x * y from four 16-by-16-bit products.
inline void digit_product(uint32_t x, uint32_t y, uint32_t* high, uint32_t* low) {
  const uint32_t xl = x & 0xFFFFu, xh = x >> 16;
  const uint32_t yl = y & 0xFFFFu, yh = y >> 16;
  const uint32_t lo = xl * yl;
  uint32_t hi = xh * yh;
  const uint32_t m1 = xl * yh;
  const uint32_t mid = m1 + xh * yl;
  // The carries are added as 0 or 1 values rather than branched on: they are unpredictable.
  hi += static_cast<uint32_t>(mid < m1) << 16;
  const uint32_t lo2 = lo + (mid << 16);
  hi += static_cast<uint32_t>(lo2 < lo);
  hi += mid >> 16;
  *high = hi;
  *low = lo2;
}

// x * y as one 64-bit value, from the same four 16-by-16-bit products: the middle products are
// summed and the three parts put in place with 64-bit additions and shifts, which targets do
// with add-with-carry and no multiplication wider than 32 bits.
inline uint64_t digit_product64(uint32_t x, uint32_t y) {
  const uint32_t xl = x & 0xFFFFu, xh = x >> 16;
  const uint32_t yl = y & 0xFFFFu, yh = y >> 16;
  const uint64_t mid = static_cast<uint64_t>(xl * yh) + xh * yl;
  return (static_cast<uint64_t>(xh * yh) << 32) + (mid << 16) + xl * yl;
}

inline void zero(uint32_t* r, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) r[i] = 0;
}

inline void copy(uint32_t* r, const uint32_t* a, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) r[i] = a[i];
}

inline uint32_t significant(const uint32_t* a, uint32_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

inline int32_t compare(const uint32_t* a, const uint32_t* b, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

inline uint32_t subtract(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n) {
  // Sums and differences of digits are formed in 64 bits (additions only, no products), so the
  // carry or borrow is the high word and compilers use add-with-carry instructions.
  uint32_t borrow = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t t = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint32_t>(t);
    borrow = static_cast<uint32_t>(t >> 32) & 1u;
  }
  return borrow;
}

inline uint32_t add(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n) {
  uint32_t carry = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t t = static_cast<uint64_t>(a[i]) + b[i] + carry;
    r[i] = static_cast<uint32_t>(t);
    carry = static_cast<uint32_t>(t >> 32);
  }
  return carry;
}

inline uint32_t digit_bits(uint32_t x) {
  uint32_t bits = 0;
  while (x != 0) {
    x >>= 1;
    ++bits;
  }
  return bits;
}

// Requires k <= 31.
inline uint32_t shift_left(uint32_t* r, const uint32_t* a, uint32_t k, uint32_t n) {
  if (k == 0) {
    copy(r, a, n);
    return 0;
  }
  uint32_t carry = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t x = a[i];
    r[i] = (x << k) | carry;
    carry = x >> (32u - k);
  }
  return carry;
}

// Requires k <= 31.
inline uint32_t shift_right(uint32_t* r, const uint32_t* a, uint32_t k, uint32_t n) {
  if (k == 0) {
    copy(r, a, n);
    return 0;
  }
  uint32_t carry = 0;
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t x = a[i];
    r[i] = (x >> k) | carry;
    carry = x << (32u - k);
  }
  return carry;
}

inline uint32_t sub_multiple(uint32_t* r, const uint32_t* a, uint32_t x, const uint32_t* b,
                             uint32_t n) {
  uint32_t borrow = 0;
  for (uint32_t j = 0; j < n; ++j) {
    // x * b[j] + borrow < 2^64; its low digit comes off a[j], with one more borrow on a wrap.
    const uint64_t p = digit_product64(x, b[j]) + borrow;
    const uint32_t lo = static_cast<uint32_t>(p);
    const uint32_t aj = a[j];
    r[j] = aj - lo;
    borrow = static_cast<uint32_t>(p >> 32) + static_cast<uint32_t>(aj < lo);
  }
  return borrow;
}

// acc (2n digits) = a * b, schoolbook over the significant digits, skipping zero digits of a.
// acc must not overlap a or b.
inline void multiply_into(uint32_t* acc, const uint32_t* a, const uint32_t* b, uint32_t n) {
  zero(acc, 2u * n);
  const uint32_t sa = significant(a, n);
  const uint32_t sb = significant(b, n);
  for (uint32_t i = 0; i < sa; ++i) {
    const uint32_t ai = a[i];
    if (ai == 0) continue;
    uint32_t carry = 0;
    uint32_t* row = acc + i;
    for (uint32_t j = 0; j < sb; ++j) {
      // row[j] + carry + ai * b[j] < 2^64.
      const uint64_t t = digit_product64(ai, b[j]) + row[j] + carry;
      row[j] = static_cast<uint32_t>(t);
      carry = static_cast<uint32_t>(t >> 32);
    }
    row[sb] += carry;
  }
}

// acc (2n digits) = a * a: each product a[i] * a[j] with i < j is formed once and the sum of
// them doubled, then the squares a[i] * a[i] are added; about half the digit products of
// multiply_into. acc must not overlap a.
inline void square_into(uint32_t* acc, const uint32_t* a, uint32_t n) {
  zero(acc, 2u * n);
  const uint32_t sa = significant(a, n);
  for (uint32_t i = 0; i + 1u < sa; ++i) {
    const uint32_t ai = a[i];
    if (ai == 0) continue;
    uint32_t carry = 0;
    uint32_t* row = acc + i;
    for (uint32_t j = i + 1u; j < sa; ++j) {
      const uint64_t t = digit_product64(ai, a[j]) + row[j] + carry;
      row[j] = static_cast<uint32_t>(t);
      carry = static_cast<uint32_t>(t >> 32);
    }
    row[sa] = carry;
  }
  // Double the cross products, then add the squares on the diagonal.
  uint32_t top = 0;
  for (uint32_t k = 0; k < 2u * sa; ++k) {
    const uint32_t x = acc[k];
    acc[k] = (x << 1) | top;
    top = x >> 31;
  }
  uint32_t carry = 0;
  for (uint32_t i = 0; i < sa; ++i) {
    const uint64_t sq = digit_product64(a[i], a[i]);
    const uint64_t lo = static_cast<uint64_t>(acc[2u * i]) + static_cast<uint32_t>(sq) + carry;
    acc[2u * i] = static_cast<uint32_t>(lo);
    const uint64_t hi = static_cast<uint64_t>(acc[2u * i + 1u]) + static_cast<uint32_t>(sq >> 32) +
                        static_cast<uint32_t>(lo >> 32);
    acc[2u * i + 1u] = static_cast<uint32_t>(hi);
    carry = static_cast<uint32_t>(hi >> 32);
  }
}

// floor((t1 * 2^32 + t0) / c) for c = t + 1, where t has its high bit set and is not 0xFFFFFFFF,
// and t1 < c. Works in half digits: two 16-bit quotient estimates, each corrected upwards.
inline uint32_t half_digit_quotient(uint32_t t1, uint32_t t0, uint32_t c) {
  const uint32_t ch = c >> 16;
  const uint32_t cl = c & 0xFFFFu;

  uint32_t qh = ch == 0xFFFFu ? t1 >> 16 : t1 / (ch + 1u);
  uint32_t u = qh * cl;
  uint32_t v = qh * ch;
  uint32_t x = u << 16;
  if (t0 < x) --t1;
  t0 -= x;
  t1 -= u >> 16;
  t1 -= v;
  x = cl << 16;
  while (t1 > ch || (t1 == ch && t0 >= x)) {
    if (t0 < x) --t1;
    t0 -= x;
    t1 -= ch;
    qh = (qh + 1u) & 0xFFFFu;
  }

  uint32_t ql = ch == 0xFFFFu ? t1 & 0xFFFFu : ((t1 << 16) + (t0 >> 16)) / (ch + 1u);
  u = ql * cl;
  v = ql * ch;
  if (t0 < u) --t1;
  t0 -= u;
  x = v << 16;
  if (t0 < x) --t1;
  t0 -= x;
  t1 -= v >> 16;
  while (t1 != 0 || t0 >= c) {
    if (t0 < c) --t1;
    t0 -= c;
    ql = (ql + 1u) & 0xFFFFu;
  }
  return (qh << 16) + ql;
}

// q (na digits) = a div b, s (nb digits) = a mod b; nothing is written for b = 0. q and s must
// be distinct; either may be a or b, since both are read into the work areas first.
inline void divide(uint32_t* q, uint32_t* s, const uint32_t* a, uint32_t na, const uint32_t* b,
                   uint32_t nb) {
  const uint32_t d = significant(b, nb);
  if (d == 0) return;
  const uint32_t shift = 32u - digit_bits(b[d - 1]);

  uint32_t w[kWide];
  uint32_t dv[MP_MAX_DIGITS];
  zero(w, d);
  w[na] = shift_left(w, a, shift, na);
  shift_left(dv, b, shift, d);
  const uint32_t t = dv[d - 1];

  zero(q, na);
  if (na >= d) {
    for (uint32_t i = na - d + 1; i-- > 0;) {
      uint32_t* wi = w + i;
      const uint32_t t1 = wi[d];
      uint32_t qi = t == 0xFFFFFFFFu ? t1 : half_digit_quotient(t1, wi[d - 1], t + 1u);
      if (qi != 0) wi[d] -= sub_multiple(wi, wi, qi, dv, d);
      while (wi[d] != 0 || compare(wi, dv, d) >= 0) {
        ++qi;
        wi[d] -= subtract(wi, wi, dv, d);
      }
      q[i] = qi;
    }
  }

  zero(s, nb);
  shift_right(s, w, shift, d);
  // The work areas held the shifted operands and every partial remainder.
  talvex::wipe(w, sizeof w);
  talvex::wipe(dv, sizeof dv);
}

inline void reduce(uint32_t* s, const uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb) {
  uint32_t quotient[kWide];
  divide(quotient, s, a, na, b, nb);
  talvex::wipe(quotient, sizeof quotient);
}

inline void mod_multiply(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m,
                         uint32_t n) {
  uint32_t product[kWide];
  multiply_into(product, a, b, n);
  reduce(r, product, 2u * n, m, n);
  talvex::wipe(product, sizeof product);
}

// r = a * a mod m over n digits: mod_multiply with the square formed by square_into.
inline void mod_square(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n) {
  uint32_t product[kWide];
  square_into(product, a, n);
  reduce(r, product, 2u * n, m, n);
  talvex::wipe(product, sizeof product);
}

}  // namespace

uint32_t talvex::mp_half_digit_quotient(uint32_t t1, uint32_t t0, uint32_t c) {
  return half_digit_quotient(t1, t0, c);
}

void GG01(uint32_t* r, uint32_t n, const uint8_t* bytes, uint32_t len) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t digit = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      // Byte k of digit i counted from the end; positions past the start of the input are 0.
      const uint32_t pos = 4u * i + k;
      if (pos < len) digit |= static_cast<uint32_t>(bytes[len - 1u - pos]) << (8u * k);
    }
    r[i] = digit;
  }
}

void GG02(uint8_t* bytes, uint32_t len, const uint32_t* a, uint32_t n) {
  for (uint32_t pos = 0; pos < len; ++pos) {
    const uint32_t i = pos / 4u;
    bytes[len - 1u - pos] = i < n ? static_cast<uint8_t>(a[i] >> (8u * (pos % 4u))) : 0u;
  }
}

void GG03(uint32_t* r, uint32_t n) { zero(r, n); }

void GG04(uint32_t* r, uint32_t k, uint32_t n) {
  zero(r, n);
  if (k / 32u < n) r[k / 32u] = 1u << (k % 32u);
}

uint32_t GG05(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n) {
  return subtract(r, a, b, n);
}

void GG06(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n) {
  // The accumulator lets r be a or b.
  uint32_t acc[kWide];
  multiply_into(acc, a, b, n);
  copy(r, acc, 2u * n);
}

uint32_t GG07(uint32_t* r, const uint32_t* a, uint32_t k, uint32_t n) {
  return k >= 32u ? 0u : shift_left(r, a, k, n);
}

uint32_t GG08(uint32_t* r, const uint32_t* a, uint32_t k, uint32_t n) {
  return k >= 32u ? 0u : shift_right(r, a, k, n);
}

void GG09(uint32_t* q, uint32_t* s, const uint32_t* a, uint32_t na, const uint32_t* b,
          uint32_t nb) {
  divide(q, s, a, na, b, nb);
}

void GG10(uint32_t* s, const uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb) {
  reduce(s, a, na, b, nb);
}

void GG11(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n) {
  mod_multiply(r, a, b, m, n);
}

void GG12(uint32_t* r, const uint32_t* a, const uint32_t* e, uint32_t ne, const uint32_t* m,
          uint32_t n) {
  // powers[k] = a^k mod m for k = 1..3 (a^1 unreduced); powers[0] is the accumulator.
  uint32_t powers[4][MP_MAX_DIGITS];
  uint32_t* acc = powers[0];
  copy(powers[1], a, n);
  mod_multiply(powers[2], powers[1], a, m, n);
  mod_multiply(powers[3], powers[2], a, m, n);
  zero(acc, n);
  if (n > 0) acc[0] = 1;

  const uint32_t se = significant(e, ne);
  for (uint32_t i = se; i-- > 0;) {
    uint32_t w = e[i];
    uint32_t bits = 32;
    if (i == se - 1u) {
      while ((w >> 30) == 0) {
        w <<= 2;
        bits -= 2;
      }
    }
    for (uint32_t pair = 0; pair < bits / 2u; ++pair) {
      mod_square(acc, acc, m, n);
      mod_square(acc, acc, m, n);
      const uint32_t top = w >> 30;
      if (top != 0) mod_multiply(acc, acc, powers[top], m, n);
      w <<= 2;
    }
  }
  copy(r, acc, n);
  talvex::wipe(powers, sizeof powers);
}

void GG13(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n) {
  uint32_t nums[7][MP_MAX_DIGITS];
  uint32_t product[kWide];
  uint32_t* f_old = nums[0];
  uint32_t* f_new = nums[1];
  uint32_t* f_next = nums[2];
  uint32_t* g_old = nums[3];
  uint32_t* g_new = nums[4];
  uint32_t* g_next = nums[5];
  uint32_t* qq = nums[6];
  zero(f_old, n);
  if (n > 0) f_old[0] = 1;
  zero(f_new, n);
  copy(g_old, a, n);
  copy(g_new, m, n);
  int sign = 1;
  while (significant(g_new, n) != 0) {
    divide(qq, g_next, g_old, n, g_new, n);
    multiply_into(product, qq, f_new, n);
    sign = -sign;
    add(f_next, f_old, product, n);
    uint32_t* t = f_old;
    f_old = f_new;
    f_new = f_next;
    f_next = t;
    t = g_old;
    g_old = g_new;
    g_new = g_next;
    g_next = t;
  }
  if (sign < 0) {
    subtract(r, m, f_old, n);
  } else {
    copy(r, f_old, n);
  }
}

void GG14(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n) {
  uint32_t nums[3][MP_MAX_DIGITS];
  uint32_t* g = nums[0];
  uint32_t* h = nums[1];
  uint32_t* spare = nums[2];
  copy(g, b, n);
  copy(h, a, n);
  while (significant(h, n) != 0) {
    reduce(spare, g, n, h, n);
    uint32_t* t = g;
    g = h;
    h = spare;
    spare = t;
  }
  copy(r, g, n);
}

uint32_t GG15(const uint32_t* a, uint32_t n) {
  const uint32_t s = significant(a, n);
  return s == 0 ? 0u : (s - 1u) * 32u + digit_bits(a[s - 1u]);
}

int32_t GG16(const uint32_t* a, const uint32_t* b, uint32_t n) { return compare(a, b, n); }

int32_t GG17(const uint32_t* a, uint32_t n) { return significant(a, n) == 0 ? 1 : 0; }

void GG18(uint32_t* r, const uint32_t* a, uint32_t n) { copy(r, a, n); }

uint32_t GG19(const uint32_t* a, uint32_t n) { return significant(a, n); }

uint32_t GG20(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t n) {
  return add(r, a, b, n);
}

uint32_t GG21(uint32_t* r, const uint32_t* a, uint32_t x, const uint32_t* b, uint32_t n) {
  return x == 0 ? 0u : sub_multiple(r, a, x, b, n);
}

uint32_t GG22(uint32_t x) { return digit_bits(x); }

void GG23(uint32_t x, uint32_t y, uint32_t* high, uint32_t* low) {
  uint32_t hi, lo;
  digit_product(x, y, &hi, &lo);
  *high = hi;
  *low = lo;
}
