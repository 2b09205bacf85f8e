// The RSA public operation x^65537 mod n in Montgomery form, for odd moduli of up to 1024 bits.
//
// Digits ("limbs") are 64 bits wide where the compiler has a 128-bit product (x86-64, AArch64)
// and 32 bits wide elsewhere (ARMv7, where a 32x32+32+32-bit product is one multiply-accumulate).
// Every loop runs over the limb count of the modulus, which is public; nothing branches on the
// message or on a value derived from it, and no address depends on one. The final subtraction
// of every Montgomery product is a masked select, not a branch.
//
// With R = 2^(w*k) (w the limb width, k the limb count of n):
//   R^2 mod n  from 2^(b-1) (b the bit length of n) by modular doublings up to 2^t * R mod n,
//              then q Montgomery squarings with t * 2^q = w * k;
//   x*R mod n  = mont(x, R^2);
//   x^65536*R  by 16 Montgomery squarings;
//   x^65537    = mont(x^65536*R, x), which also leaves the Montgomery form.
#include "rsa/rsa_internal.h"

#include "common/bytes.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(TALVEX_TEST_DISPATCH)
#include <stdlib.h>
#endif

namespace {

template <typename L>
struct Wide;
template <>
struct Wide<uint32_t> {
  typedef uint64_t type;
};
#if defined(__SIZEOF_INT128__)
template <>
struct Wide<uint64_t> {
  typedef unsigned __int128 type;
};
#endif

// Hides v from the optimiser, so that a mask stays a mask and is not turned back into a branch.
template <typename L>
inline L barrier(L v) {
  __asm__("" : "+r"(v));
  return v;
}

// Work state of one operation: the modulus, -n^-1 mod 2^w, and the limb count.
template <typename L>
struct Mont {
  static constexpr uint32_t kBits = 8u * sizeof(L);
  static constexpr uint32_t kMax = 1024u / kBits;
  L n[kMax];
  L n0inv;
  uint32_t k;
};

// -n0^-1 mod 2^w for an odd n0, by Newton's iteration (each step doubles the correct bits;
// n0 itself is its own inverse modulo 8).
template <typename L>
L neg_inverse(L n0) {
  L x = n0;
  for (int i = 0; i < 6; ++i) x = static_cast<L>(x * static_cast<L>(2u - n0 * x));
  return static_cast<L>(0u - x);
}

// r = t - n when the (k+1)-limb value hi:t is at least n, else t; hi:t < 2n. Masked, both
// values are always computed.
template <typename L, uint32_t KC>
inline void final_subtract(const Mont<L>& m, L* r, const L* t, L hi) {
  typedef typename Wide<L>::type D;
  L d[Mont<L>::kMax];
  L borrow = 0;
  for (uint32_t j = 0; j < (KC != 0 ? KC : m.k); ++j) {
    const D s = static_cast<D>(t[j]) - m.n[j] - borrow;
    d[j] = static_cast<L>(s);
    borrow = static_cast<L>(s >> Mont<L>::kBits) & 1u;
  }
  // hi:t < n exactly when the subtraction borrows out of the top limb hi (0 or 1).
  const L keep = barrier(static_cast<L>(0u - (borrow & (hi ^ 1u))));
  for (uint32_t j = 0; j < (KC != 0 ? KC : m.k); ++j) r[j] = (t[j] & keep) | (d[j] & ~keep);
}

// t[0..k-1] += u * b[0..k-1] + c; returns the carry limb out of t[k-1]. The row of every
// product and every reduction step, in the CPU's own multiply-accumulate where there is one.
template <typename L>
inline L mac_row(L* t, const L* b, L u, L c, uint32_t k) {
  typedef typename Wide<L>::type D;
#pragma GCC unroll 16
  for (uint32_t j = 0; j < k; ++j) {
    const D p = static_cast<D>(u) * b[j] + t[j] + c;
    t[j] = static_cast<L>(p);
    c = static_cast<L>(p >> (8u * sizeof(L)));
  }
  return c;
}

#if defined(__arm__)
// UMAAL: lo:hi = u * b[j] + lo + hi in one instruction, which never overflows.
template <>
inline uint32_t mac_row<uint32_t>(uint32_t* t, const uint32_t* b, uint32_t u, uint32_t c,
                                  uint32_t k) {
#pragma GCC unroll 16
  for (uint32_t j = 0; j < k; ++j) {
    uint32_t lo = t[j];
    __asm__("umaal %0, %1, %2, %3" : "+r"(lo), "+r"(c) : "r"(u), "r"(b[j]));
    t[j] = lo;
  }
  return c;
}
#endif

// r = t / R mod n for the 2k-limb t < n * R, row by row: each row adds q * n with
// q = t[i] * -n^-1, which clears limb i; its carry goes into limb i + k, and the carry out of
// that into the next row. The top k limbs, below 2n, then take the final subtraction. t is
// overwritten.
template <typename L, uint32_t KC>
inline void reduce(const Mont<L>& m, L* r, L* t) {
  constexpr uint32_t w = Mont<L>::kBits;
  typedef typename Wide<L>::type D;
  const uint32_t k = KC != 0 ? KC : m.k;
  L over = 0;
  for (uint32_t i = 0; i < k; ++i) {
    const L q = static_cast<L>(t[i] * m.n0inv);
    const L c = mac_row<L>(t + i, m.n, q, 0, k);
    const D s = static_cast<D>(t[i + k]) + c + over;
    t[i + k] = static_cast<L>(s);
    over = static_cast<L>(s >> w);
  }
  final_subtract<L, KC>(m, r, t + k, over);
}

// r = a * b / R mod n (a, b < n): the 2k-limb product, then the reduction. r may be a or b.
template <typename L, uint32_t KC>
void mont_mul(const Mont<L>& m, L* r, const L* a, const L* b) {
  const uint32_t k = KC != 0 ? KC : m.k;
  L t[2u * Mont<L>::kMax];
  for (uint32_t j = 0; j < k; ++j) t[j] = 0;
  for (uint32_t i = 0; i < k; ++i) t[i + k] = mac_row<L>(t + i, b, a[i], 0, k);
  reduce<L, KC>(m, r, t);
  // The product of a multiplication shows its factors (x * R^2 gives x away); a square's work
  // area is written over by the next one.
  talvex::wipe(t, sizeof t);
}

// t (2k limbs, holding the sum of the cross products a[i] * a[j], i < j) = 2t + the squares
// a[i]^2 at limbs 2i and 2i + 1: the whole square of a.
template <typename L>
inline void add_square_diagonal(L* t, const L* a, uint32_t k) {
  typedef typename Wide<L>::type D;
  constexpr uint32_t w = 8u * sizeof(L);
  L shifted = 0;
  L carry = 0;
  for (uint32_t i = 0; i < k; ++i) {
    const D sq = static_cast<D>(a[i]) * a[i];
    const L lo2 = static_cast<L>((t[2u * i] << 1) | shifted);
    const L hi2 = static_cast<L>((t[2u * i + 1u] << 1) | (t[2u * i] >> (w - 1u)));
    shifted = static_cast<L>(t[2u * i + 1u] >> (w - 1u));
    D s = static_cast<D>(lo2) + static_cast<L>(sq) + carry;
    t[2u * i] = static_cast<L>(s);
    s = static_cast<D>(hi2) + static_cast<L>(sq >> w) + static_cast<L>(s >> w);
    t[2u * i + 1u] = static_cast<L>(s);
    carry = static_cast<L>(s >> w);
  }
}

#if defined(__x86_64__)
// x86-64 with BMI2 and ADX: rows of limbs, fully unrolled, with MULX and two carry chains
// (ADCX on the low halves, ADOX on the high halves of the products). For each j of LIST,
// t[j] += u * b[j] plus the carries; returns the carry limb out of the last t[j]. The list holds
// consecutive indices.
#define TALVEX_ADX_ROW(LIST, T, B, U, CARRY)                                         \
  do {                                                                               \
    uint64_t lo_, hi_, zero_;                                                        \
    __asm__ volatile(                                                                \
        "xorl %k[zero], %k[zero]\n\t" /* clears CF and OF */                         \
        "movq %[zero], %[prev]\n\t"                                                  \
        ".irp j, " LIST                                                              \
        "\n\t"                                                                       \
        "mulxq 8*\\j(%[b]), %[lo], %[hi]\n\t"                                        \
        "adcxq 8*\\j(%[t]), %[lo]\n\t"                                               \
        "adoxq %[prev], %[lo]\n\t"                                                   \
        "movq %[lo], 8*\\j(%[t])\n\t"                                                \
        "movq %[hi], %[prev]\n\t"                                                    \
        ".endr\n\t"                                                                  \
        "adcxq %[zero], %[prev]\n\t"                                                 \
        "adoxq %[zero], %[prev]\n\t"                                                 \
        : [lo] "=&r"(lo_), [hi] "=&r"(hi_), [prev] "=&r"(CARRY), [zero] "=&r"(zero_) \
        : [t] "r"(T), [b] "r"(B), "d"(U)                                             \
        : "cc", "memory");                                                           \
  } while (0)

#define TALVEX_LIST16 "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"

__attribute__((target("bmi2,adx"))) inline uint64_t mac_row16_adx(uint64_t* t, const uint64_t* b,
                                                                  uint64_t u) {
  uint64_t c;
  TALVEX_ADX_ROW(TALVEX_LIST16, t, b, u, c);
  return c;
}

// The 16-limb reduction of mont_mul16_adx and mont_sqr16_adx: r = t / R mod n, t (32 limbs)
// overwritten.
__attribute__((target("bmi2,adx"))) inline void reduce16_adx(const Mont<uint64_t>& m, uint64_t* r,
                                                             uint64_t* t) {
  uint64_t over = 0;
  for (uint32_t i = 0; i < 16u; ++i) {
    const uint64_t c = mac_row16_adx(t + i, m.n, t[i] * m.n0inv);
    const unsigned __int128 s = static_cast<unsigned __int128>(t[i + 16u]) + c + over;
    t[i + 16u] = static_cast<uint64_t>(s);
    over = static_cast<uint64_t>(s >> 64);
  }
  final_subtract<uint64_t, 16>(m, r, t + 16, over);
}

// r = a * b / R mod n for a 1024-bit n, on mac_row16_adx: the 32-limb product, then the
// reduction. r may be a or b.
__attribute__((target("bmi2,adx"))) void mont_mul16_adx(const Mont<uint64_t>& m, uint64_t* r,
                                                        const uint64_t* a, const uint64_t* b) {
  uint64_t t[32];
  for (uint32_t j = 0; j < 16u; ++j) t[j] = 0;
  for (uint32_t i = 0; i < 16u; ++i) t[i + 16u] = mac_row16_adx(t + i, b, a[i]);
  reduce16_adx(m, r, t);
  talvex::wipe(t, sizeof t);  // as in mont_mul
}

// r = a^2 / R mod n for a 1024-bit n: row i adds a[i] * a[i+1..15] at limb 2i + 1 (the list
// runs over the indices of a, added to t + i), then the doubling with the squares, then the
// reduction. r may be a.
__attribute__((target("bmi2,adx"))) void mont_sqr16_adx(const Mont<uint64_t>& m, uint64_t* r,
                                                        const uint64_t* a) {
  uint64_t t[32];
  for (uint32_t j = 0; j < 32u; ++j) t[j] = 0;
  TALVEX_ADX_ROW("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", t + 0, a, a[0], t[16]);
  TALVEX_ADX_ROW("2,3,4,5,6,7,8,9,10,11,12,13,14,15", t + 1, a, a[1], t[17]);
  TALVEX_ADX_ROW("3,4,5,6,7,8,9,10,11,12,13,14,15", t + 2, a, a[2], t[18]);
  TALVEX_ADX_ROW("4,5,6,7,8,9,10,11,12,13,14,15", t + 3, a, a[3], t[19]);
  TALVEX_ADX_ROW("5,6,7,8,9,10,11,12,13,14,15", t + 4, a, a[4], t[20]);
  TALVEX_ADX_ROW("6,7,8,9,10,11,12,13,14,15", t + 5, a, a[5], t[21]);
  TALVEX_ADX_ROW("7,8,9,10,11,12,13,14,15", t + 6, a, a[6], t[22]);
  TALVEX_ADX_ROW("8,9,10,11,12,13,14,15", t + 7, a, a[7], t[23]);
  TALVEX_ADX_ROW("9,10,11,12,13,14,15", t + 8, a, a[8], t[24]);
  TALVEX_ADX_ROW("10,11,12,13,14,15", t + 9, a, a[9], t[25]);
  TALVEX_ADX_ROW("11,12,13,14,15", t + 10, a, a[10], t[26]);
  TALVEX_ADX_ROW("12,13,14,15", t + 11, a, a[11], t[27]);
  TALVEX_ADX_ROW("13,14,15", t + 12, a, a[12], t[28]);
  TALVEX_ADX_ROW("14,15", t + 13, a, a[13], t[29]);
  TALVEX_ADX_ROW("15", t + 14, a, a[14], t[30]);
  add_square_diagonal<uint64_t>(t, a, 16);
  reduce16_adx(m, r, t);
}
#endif

// r = a^2 / R mod n (a < n): each cross product once, doubled, plus the squares on the
// diagonal, then the reduction. r may be a.
template <typename L, uint32_t KC>
void mont_sqr(const Mont<L>& m, L* r, const L* a) {
  const uint32_t k = KC != 0 ? KC : m.k;
  L t[2u * Mont<L>::kMax];
  t[0] = 0;
  t[2u * k - 1u] = 0;
  // Row i adds a[i] * a[i+1..k-1] at limb 2i + 1; limb i + k is still untouched then.
  for (uint32_t j = 1; j < k; ++j) t[j] = 0;
  for (uint32_t i = 0; i + 1u < k; ++i) {
    t[i + k] = mac_row<L>(t + 2u * i + 1u, a + i + 1u, a[i], 0, k - i - 1u);
  }
  add_square_diagonal<L>(t, a, k);
  reduce<L, KC>(m, r, t);
}

// The multiplication and squaring of the exponentiation: on x86-64 with BMI2 and ADX, and a
// 1024-bit modulus, the unrolled MULX rows (a square is a product there); the portable rows
// otherwise. `fast` is the CPU's answer, the same for every call.
template <typename L, uint32_t KC>
inline void mul_step(const Mont<L>& m, L* r, const L* a, const L* b, bool fast) {
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 8 && KC == 16) {
    if (fast) {
      mont_mul16_adx(m, r, a, b);
      return;
    }
  }
#endif
  (void)fast;
  mont_mul<L, KC>(m, r, a, b);
}

template <typename L, uint32_t KC>
inline void sqr_step(const Mont<L>& m, L* r, const L* a, bool fast) {
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 8 && KC == 16) {
    if (fast) {
      mont_sqr16_adx(m, r, a);
      return;
    }
  }
#endif
  (void)fast;
  mont_sqr<L, KC>(m, r, a);
}

// r = 2r mod n (r < n).
template <typename L, uint32_t KC>
void mod_double(const Mont<L>& m, L* r) {
  constexpr uint32_t w = Mont<L>::kBits;
  L t[Mont<L>::kMax];
  L top = 0;
  for (uint32_t j = 0; j < (KC != 0 ? KC : m.k); ++j) {
    t[j] = static_cast<L>((r[j] << 1) | top);
    top = static_cast<L>(r[j] >> (w - 1u));
  }
  final_subtract<L, KC>(m, r, t, top);
}

// Limbs from 32-bit digits (count digits, the rest of the k limbs zero) and back.
template <typename L>
void from_digits(L* r, uint32_t k, const uint32_t* d, uint32_t count) {
  constexpr uint32_t per = sizeof(L) / 4u;
  for (uint32_t j = 0; j < k; ++j) {
    L v = 0;
    for (uint32_t h = per; h-- > 0;) {
      const uint32_t i = j * per + h;
      v = static_cast<L>(((v << 16) << 16) | (i < count ? d[i] : 0u));
    }
    r[j] = v;
  }
}

template <typename L>
void to_digits(uint32_t* d, uint32_t count, const L* a, uint32_t k) {
  constexpr uint32_t per = sizeof(L) / 4u;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t j = i / per;
    const uint32_t shift = 32u * (i % per);  // always 0 for 32-bit limbs
    d[i] = j < k ? static_cast<uint32_t>(a[j] >> shift) : 0u;
  }
}

template <typename L, uint32_t KC>
void pow65537_k(uint32_t* y, const uint32_t* x, const uint32_t* n, uint32_t nd, bool fast) {
  constexpr uint32_t w = Mont<L>::kBits;
  constexpr uint32_t per = sizeof(L) / 4u;
  Mont<L> m;
  m.k = (nd + per - 1u) / per;
  const uint32_t k = KC != 0 ? KC : m.k;
  from_digits(m.n, k, n, nd);
  m.n0inv = neg_inverse(m.n[0]);

  // b = bit length of n; 2^(b-1) < n unless n = 1, whose residues are all 0.
  uint32_t b = w * k;
  while ((m.n[(b - 1u) / w] >> ((b - 1u) % w) & 1u) == 0) --b;
  L rr[Mont<L>::kMax];
  for (uint32_t j = 0; j < k; ++j) rr[j] = 0;
  if (b > 1u) rr[(b - 1u) / w] = static_cast<L>(static_cast<L>(1u) << ((b - 1u) % w));
  // 2^(b-1) -> 2^(w*k) = R -> 2^t * R, all mod n.
  // q squarings finish it: t * 2^q = w * k needs w * k to be a multiple of 2^q, and w * k is a
  // multiple of 64 for 64-bit limbs and of 32 for 32-bit limbs.
  constexpr uint32_t q = w == 64u ? 6u : 5u;
  const uint32_t t = (w * k) >> q;
  for (uint32_t i = w * k - (b - 1u) + t; i > 0; --i) mod_double<L, KC>(m, rr);
  for (uint32_t i = 0; i < q; ++i) sqr_step<L, KC>(m, rr, rr, fast);

  L xs[Mont<L>::kMax];
  L acc[Mont<L>::kMax];
  from_digits(xs, k, x, nd);
  mul_step<L, KC>(m, acc, xs, rr, fast);  // x * R
  for (int i = 0; i < 16; ++i) sqr_step<L, KC>(m, acc, acc, fast);
  mul_step<L, KC>(m, acc, acc, xs, fast);  // x^65537, out of Montgomery form
  to_digits(y, nd, acc, k);
  talvex::wipe(xs, sizeof xs);
  talvex::wipe(acc, sizeof acc);
}

// The full-size modulus (1024 bits) with the limb count fixed at compile time, so that the
// compiler unrolls the rows; any shorter one with the count read at run time.
template <typename L>
void pow65537(uint32_t* y, const uint32_t* x, const uint32_t* n, uint32_t nd, bool fast) {
  constexpr uint32_t per = sizeof(L) / 4u;
  if ((nd + per - 1u) / per == Mont<L>::kMax) {
    pow65537_k<L, Mont<L>::kMax>(y, x, n, nd, fast);
  } else {
    pow65537_k<L, 0>(y, x, n, nd, fast);
  }
}

#if defined(__x86_64__)
// BMI2 (MULX) and ADX (ADCX, ADOX): CPUID leaf 7, EBX bits 8 and 19.
bool cpu_detect_adx() {
#if defined(TALVEX_TEST_DISPATCH)
  // Test builds only (never the shipped library): TALVEX_TEST_ASSUME_ADX=1 takes the rows without
  // asking CPUID, for a run under an emulator whose CPUID hides BMI2 or ADX but which executes
  // the instructions (valgrind's). On a CPU without them the rows fault.
  const char* assume = getenv("TALVEX_TEST_ASSUME_ADX");
  if (assume != nullptr && assume[0] == '1' && assume[1] == '\0') return true;
#endif
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const unsigned want = (1u << 8) | (1u << 19);
  return (b & want) == want;
}

// 1 or 0 once read; -1 before. Two threads racing on the first call store the same value.
int g_adx = -1;

bool cpu_has_adx() {
  int v = __atomic_load_n(&g_adx, __ATOMIC_RELAXED);
  if (v < 0) {
    v = cpu_detect_adx() ? 1 : 0;
    __atomic_store_n(&g_adx, v, __ATOMIC_RELAXED);
  }
  return v != 0;
}
#endif

}  // namespace

namespace talvex {

int32_t rsa_pow65537_path(uint32_t* y, const uint32_t* x, const uint32_t* n, uint32_t nd,
                          RsaPath path) {
  switch (path) {
    case kRsaPath32:
      pow65537<uint32_t>(y, x, n, nd, false);
      return 0;
#if defined(__SIZEOF_INT128__)
    case kRsaPath64:
      pow65537<uint64_t>(y, x, n, nd, false);
      return 0;
#endif
#if defined(__x86_64__)
    case kRsaPath64Adx:
      if (!cpu_has_adx()) return -1;
      pow65537<uint64_t>(y, x, n, nd, true);
      return 0;
#endif
    default:
      return -1;
  }
}

void rsa_pow65537(uint32_t* y, const uint32_t* x, const uint32_t* n, uint32_t nd) {
#if defined(__x86_64__)
  pow65537<uint64_t>(y, x, n, nd, cpu_has_adx());
#elif defined(__SIZEOF_INT128__)
  pow65537<uint64_t>(y, x, n, nd, false);
#else
  pow65537<uint32_t>(y, x, n, nd, false);
#endif
}

}  // namespace talvex
