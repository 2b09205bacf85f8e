// The 16-entry tables of the vector-permute AES, computed by the compiler (constexpr) from the
// field arithmetic, with a compile-time check of the S-box and its inverse on all 256 inputs.
//
// The field GF(2^8) is taken as GF(16)[e]/(e^2 + a e + a), GF(16) modulo x^4 + x + 1: a byte
// (i << 4) | k stands for i e + k. In that basis the norm of x = i e + k is
// Q = k^2 + a i k + a i^2, its conjugate is i e + (k + a i), and the inverse x^-1 = conj(x) / Q
// comes from 4-bit inverses alone, with j = i ^ k:
//   io = j + 1 / (1/i + a/k) = Q / (k + a i)
//   jo = i + 1 / (1/j + a/k) = Q / (k + a j)
// so 1/io and 1/jo are two independent linear forms of x^-1, and x^-1 = f(io) ^ g(jo) for two
// 16-entry tables f and g. 1/0 is kInf (0x80): a permute with an index of 16 or more gives 0
// (pshufb, vtbl and tbl alike), which makes 1/kInf = 0 and carries the zero cases through.
//
// The state is kept in the tower basis between rounds: the maps into it (phi for encryption;
// psi = phi after the inverse of the affine map's linear part, for decryption) are GF(2)-linear,
// so the round keys go through the same map, and the constant 63 of the affine map is added
// to the round keys (MixColumns maps the all-63 state to itself). The output tables give the
// S-box (or inverse) output times the MixColumns (InvMixColumns) factors, in the next round's
// basis, or in the plain basis for the last round.
#ifndef TALVEX_AES_AES_VPERM_TABLES_H
#define TALVEX_AES_AES_VPERM_TABLES_H

#include <stdint.h>

namespace talvex {
namespace vperm {

const uint8_t kInf = 0x80;

struct Table {
  uint8_t v[16];
};

struct Tables {
  Table ipt_lo, ipt_hi;      // phi on the low and high nibble
  Table dipt_lo, dipt_hi;    // psi on the low and high nibble, psi(63) added to the low one
  Table inv, ainv;           // 1/n and a/n in GF(16), kInf for n = 0
  Table sb1u, sb1t;          // phi(L(x^-1)), L the affine map's linear part
  Table sb2u, sb2t;          // phi(02 * L(x^-1))
  Table sbou, sbot;          // L(x^-1), plain basis
  Table d9u, d9t, dbu, dbt;  // psi(09 * x^-1), psi(0b * x^-1)
  Table ddu, ddt, deu, det;  // psi(0d * x^-1), psi(0e * x^-1)
  Table dsbou, dsbot;        // x^-1, plain basis
};

namespace gen {

constexpr uint8_t mul16(uint8_t a, uint8_t b) {
  unsigned r = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if ((b >> i) & 1u) r ^= static_cast<unsigned>(a) << i;
  }
  for (unsigned i = 7; i >= 4; --i) {
    if ((r >> i) & 1u) r ^= 0x13u << (i - 4);
  }
  return static_cast<uint8_t>(r);
}

constexpr uint8_t inv16(uint8_t a) {
  for (unsigned b = 1; b < 16; ++b) {
    if (mul16(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  }
  return 0;
}

constexpr uint8_t mul256(uint8_t a, uint8_t b) {
  unsigned r = 0, x = a;
  for (unsigned i = 0; i < 8; ++i) {
    if ((b >> i) & 1u) r ^= x;
    x = (x << 1) ^ ((x & 0x80u) != 0 ? 0x11bu : 0u);
  }
  return static_cast<uint8_t>(r);
}

// The smallest a for which e^2 + a e + a has no root in GF(16).
constexpr uint8_t pick_a() {
  for (unsigned a = 1; a < 16; ++a) {
    bool root = false;
    for (unsigned y = 0; y < 16; ++y) {
      const uint8_t ya = static_cast<uint8_t>(y), aa = static_cast<uint8_t>(a);
      if ((mul16(ya, ya) ^ mul16(aa, ya) ^ aa) == 0) root = true;
    }
    if (!root) return static_cast<uint8_t>(a);
  }
  return 0;
}

constexpr uint8_t kA = pick_a();

// Product in the tower: (i1 e + k1)(i2 e + k2), e^2 = a e + a.
constexpr uint8_t tmul(uint8_t x, uint8_t y) {
  const uint8_t i1 = x >> 4, k1 = x & 15, i2 = y >> 4, k2 = y & 15;
  const uint8_t ii = mul16(mul16(i1, i2), kA);
  const uint8_t hi = ii ^ mul16(i1, k2) ^ mul16(k1, i2);
  const uint8_t lo = ii ^ mul16(k1, k2);
  return static_cast<uint8_t>((hi << 4) | lo);
}

constexpr uint8_t tpow(uint8_t x, unsigned n) {
  uint8_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = tmul(r, x);
  return r;
}

// A root of the AES polynomial x^8 + x^4 + x^3 + x + 1 in the tower: the image of x.
constexpr uint8_t pick_root() {
  for (unsigned r = 2; r < 256; ++r) {
    const uint8_t x = static_cast<uint8_t>(r);
    if ((tpow(x, 8) ^ tpow(x, 4) ^ tpow(x, 3) ^ x ^ 1) == 0) return x;
  }
  return 0;
}

constexpr uint8_t kRoot = pick_root();

// phi: plain basis to tower basis, a field isomorphism (x goes to kRoot), and its inverse.
struct Maps {
  uint8_t phi[256];
  uint8_t phi_inv[256];
};

constexpr Maps make_maps() {
  Maps m{};
  uint8_t basis[8] = {};
  for (unsigned n = 0; n < 8; ++n) basis[n] = tpow(kRoot, n);
  for (unsigned x = 0; x < 256; ++x) {
    uint8_t v = 0;
    for (unsigned n = 0; n < 8; ++n) {
      if ((x >> n) & 1u) v ^= basis[n];
    }
    m.phi[x] = v;
    m.phi_inv[v] = static_cast<uint8_t>(x);
  }
  return m;
}

constexpr Maps kMaps = make_maps();

constexpr uint8_t phi(uint8_t x) { return kMaps.phi[x]; }
constexpr uint8_t phi_inv(uint8_t t) { return kMaps.phi_inv[t]; }

constexpr uint8_t rotl8(uint8_t b, unsigned k) {
  return static_cast<uint8_t>((b << k) | (b >> (8 - k)));
}

// The affine map's linear part L and its inverse.
constexpr uint8_t lin(uint8_t b) {
  return b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4);
}

constexpr uint8_t lin_inv(uint8_t s) { return rotl8(s, 1) ^ rotl8(s, 3) ^ rotl8(s, 6); }

constexpr uint8_t psi(uint8_t y) { return phi(lin_inv(y)); }

// f and g of the header comment, in the tower basis: x^-1 = f(io) ^ g(jo).
constexpr uint8_t f_of(uint8_t io) {
  if (io == 0) return 0;  // never an index: io is 0 only for x = 0, where it is kInf
  const uint8_t u = inv16(io), ia = inv16(kA), ia2 = mul16(ia, ia);
  return static_cast<uint8_t>((mul16(ia ^ ia2, u) << 4) | u);
}

constexpr uint8_t g_of(uint8_t jo) {
  if (jo == 0) return 0;
  const uint8_t ia = inv16(kA);
  return static_cast<uint8_t>(mul16(mul16(ia, ia), inv16(jo)) << 4);
}

constexpr Tables make() {
  Tables t{};
  for (unsigned n = 0; n < 16; ++n) {
    const uint8_t b = static_cast<uint8_t>(n);
    t.ipt_lo.v[n] = phi(b);
    t.ipt_hi.v[n] = phi(static_cast<uint8_t>(b << 4));
    t.dipt_lo.v[n] = psi(b) ^ psi(0x63);
    t.dipt_hi.v[n] = psi(static_cast<uint8_t>(b << 4));
    t.inv.v[n] = n == 0 ? kInf : inv16(b);
    t.ainv.v[n] = n == 0 ? kInf : mul16(kA, inv16(b));
    const uint8_t fu = phi_inv(f_of(b)), gt = phi_inv(g_of(b));  // plain basis
    t.sb1u.v[n] = phi(lin(fu));
    t.sb1t.v[n] = phi(lin(gt));
    t.sb2u.v[n] = phi(mul256(2, lin(fu)));
    t.sb2t.v[n] = phi(mul256(2, lin(gt)));
    t.sbou.v[n] = lin(fu);
    t.sbot.v[n] = lin(gt);
    t.d9u.v[n] = psi(mul256(0x09, fu));
    t.d9t.v[n] = psi(mul256(0x09, gt));
    t.dbu.v[n] = psi(mul256(0x0b, fu));
    t.dbt.v[n] = psi(mul256(0x0b, gt));
    t.ddu.v[n] = psi(mul256(0x0d, fu));
    t.ddt.v[n] = psi(mul256(0x0d, gt));
    t.deu.v[n] = psi(mul256(0x0e, fu));
    t.det.v[n] = psi(mul256(0x0e, gt));
    t.dsbou.v[n] = fu;
    t.dsbot.v[n] = gt;
  }
  return t;
}

// One lane of a permute: entry idx of the table, 0 for an index of 16 or more.
constexpr uint8_t look(const Table& t, uint8_t idx) { return idx >= 16 ? 0 : t.v[idx]; }

// The inversion of the header comment on one byte in the tower basis, as the vector code runs
// it; gives io in *io and jo in *jo.
constexpr void invert(const Tables& t, uint8_t x, uint8_t* io, uint8_t* jo) {
  const uint8_t i = x >> 4, k = x & 15, j = i ^ k;
  const uint8_t ak = look(t.ainv, k);
  *io = look(t.inv, look(t.inv, i) ^ ak) ^ j;
  *jo = look(t.inv, look(t.inv, j) ^ ak) ^ i;
}

// x^254, the inverse (0 for 0).
constexpr uint8_t gf_inv(uint8_t x) {
  uint8_t r = 1, p = x;
  for (unsigned e = 254; e != 0; e >>= 1) {
    if ((e & 1u) != 0) r = mul256(r, p);
    p = mul256(p, p);
  }
  return r;
}

// Every byte through the vector formulas against the field's own S-box and inverse S-box.
constexpr bool check(const Tables& t) {
  for (unsigned n = 0; n < 256; ++n) {
    const uint8_t x = static_cast<uint8_t>(n);
    const uint8_t s = lin(gf_inv(x)) ^ 0x63;
    uint8_t io = 0, jo = 0;
    invert(t, static_cast<uint8_t>(look(t.ipt_lo, x & 15) ^ look(t.ipt_hi, x >> 4)), &io, &jo);
    if ((look(t.sbou, io) ^ look(t.sbot, jo) ^ 0x63) != s) return false;
    if ((look(t.sb1u, io) ^ look(t.sb1t, jo)) != phi(s ^ 0x63)) return false;
    if ((look(t.sb2u, io) ^ look(t.sb2t, jo)) != phi(mul256(2, s ^ 0x63))) return false;
    // Decryption: psi(s ^ 63) is the tower image of the inverse affine map of s.
    const uint8_t y = psi(s) ^ psi(0x63);
    invert(t, y, &io, &jo);
    if ((look(t.dsbou, io) ^ look(t.dsbot, jo)) != x) return false;
    if ((look(t.deu, io) ^ look(t.det, jo)) != psi(mul256(0x0e, x))) return false;
    if ((look(t.d9u, io) ^ look(t.d9t, jo)) != psi(mul256(0x09, x))) return false;
    const uint8_t yl = look(t.dipt_lo, s & 15) ^ look(t.dipt_hi, s >> 4);
    if (yl != y) return false;
  }
  return true;
}

}  // namespace gen

constexpr Tables kTables = gen::make();
static_assert(gen::kA != 0 && gen::kRoot != 0, "tower field found");
static_assert(gen::check(kTables), "the vector-permute tables give the S-box and its inverse");

}  // namespace vperm
}  // namespace talvex

#endif
