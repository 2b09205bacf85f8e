// The vector-permute AES on one 16-byte vector type, written once for SSSE3 and NEON. Included
// by aes_vperm_x86.cpp and aes_vperm_arm.cpp after they define, in namespace talvex::(anon):
//   V                           the vector type (16 bytes)
//   T, vtab(p), as_tab(v)       a 16-entry table as lookup takes it, from memory or a vector
//   kPairs                      true to keep two blocks in flight
//   vload(p), vstore(p, v)      16 bytes at any address
//   vxor(a, b), vdup8(b), vdup32(w)
//   lookup(tab, idx)            tab[idx] on every byte (tab a T), 0 where idx >= 16
//   lo_nibble(x, m), hi_nibble(x, m)   m = vdup8(0x0f)
//   rot1(v), rot2(v)            within each column: byte 4c + r takes byte 4c + (r + m) % 4
//   shift_rows(v), inv_shift_rows(v), transpose(v)
//   xtime(v)                    02 * every byte
//   rot_word(k)                 bytes 13, 14, 15, 12 of k in every column
//   shift_word(v, n)            v moved up by n columns (n = 1, 2), zeros below
// The state is the transposed block, as on the instruction path, kept in the tower basis of
// aes_vperm_tables.h between rounds. No memory address depends on the key or the data: the
// tables sit in registers, and every byte goes through the same instructions.
#ifndef TALVEX_AES_AES_VPERM_IMPL_H
#define TALVEX_AES_AES_VPERM_IMPL_H

#include "aes/aes_vperm_tables.h"

namespace talvex {
namespace {

using vperm::kTables;

// The two nibble planes through x = i e + k in the tower basis: io and jo of the tables header.
struct Inverted {
  V io, jo;
};

struct InvTables {
  V mask;
  T inv, ainv;
};

inline InvTables inv_tables() {
  return InvTables{vdup8(0x0f), vtab(kTables.inv), vtab(kTables.ainv)};
}

inline Inverted invert(const InvTables& t, V x) {
  const V i = hi_nibble(x, t.mask), k = lo_nibble(x, t.mask);
  const V j = vxor(i, k);
  const V ak = lookup(t.ainv, k);
  const V t1 = vxor(lookup(t.inv, i), ak);
  const V t2 = vxor(lookup(t.inv, j), ak);
  return Inverted{vxor(lookup(t.inv, t1), j), vxor(lookup(t.inv, t2), i)};
}

// The linear map given by its low-nibble and high-nibble tables.
inline V transform(T lo, T hi, V mask, V x) {
  return vxor(lookup(lo, lo_nibble(x, mask)), lookup(hi, hi_nibble(x, mask)));
}

// ---- Encryption ----

struct EncTables {
  InvTables inv;
  T sb1u, sb1t, sb2u, sb2t;
};

inline EncTables enc_tables() {
  return EncTables{inv_tables(), vtab(kTables.sb1u), vtab(kTables.sb1t), vtab(kTables.sb2u),
                   vtab(kTables.sb2t)};
}

// MixColumns(SubBytes(ShiftRows(x))) in the tower basis, then the round key k (tower basis,
// 63 included). With w the S-box output: out = 2w ^ R2(w) ^ R1(2w ^ w ^ R2(w)).
inline V enc_round(const EncTables& t, V x, V k) {
  const Inverted s = invert(t.inv, shift_rows(x));
  const V w = vxor(lookup(t.sb1u, s.io), lookup(t.sb1t, s.jo));
  const V w2 = vxor(lookup(t.sb2u, s.io), lookup(t.sb2t, s.jo));
  const V r2 = rot2(w);
  return vxor(vxor(w2, r2), vxor(k, rot1(vxor(w2, vxor(w, r2)))));
}

// SubBytes(ShiftRows(x)) in the plain basis, then the last round key (63 included).
inline V enc_last(const EncTables& t, T sbou, T sbot, V x, V k) {
  const Inverted s = invert(t.inv, shift_rows(x));
  return vxor(vxor(lookup(sbou, s.io), lookup(sbot, s.jo)), k);
}

// ---- Decryption (the equivalent inverse cipher) ----

struct DecTables {
  InvTables inv;
  T d9u, d9t, dbu, dbt, ddu, ddt, deu, det;
};

inline DecTables dec_tables() {
  return DecTables{inv_tables(),      vtab(kTables.d9u), vtab(kTables.d9t),
                   vtab(kTables.dbu), vtab(kTables.dbt), vtab(kTables.ddu),
                   vtab(kTables.ddt), vtab(kTables.deu), vtab(kTables.det)};
}

// InvMixColumns(InvSubBytes(InvShiftRows(x))) in the tower basis, then the round key k.
// out = E ^ R1(B) ^ R2(D) ^ R3(N) = E ^ R2(D) ^ R1(B ^ R2(N)).
inline V dec_round(const DecTables& t, V x, V k) {
  const Inverted s = invert(t.inv, inv_shift_rows(x));
  const V e = vxor(lookup(t.deu, s.io), lookup(t.det, s.jo));
  const V b = vxor(lookup(t.dbu, s.io), lookup(t.dbt, s.jo));
  const V d = vxor(lookup(t.ddu, s.io), lookup(t.ddt, s.jo));
  const V n = vxor(lookup(t.d9u, s.io), lookup(t.d9t, s.jo));
  return vxor(vxor(e, k), vxor(rot2(d), rot1(vxor(b, rot2(n)))));
}

inline V dec_last(const InvTables& t, T dsbou, T dsbot, V x, V k) {
  const Inverted s = invert(t, inv_shift_rows(x));
  return vxor(vxor(lookup(dsbou, s.io), lookup(dsbot, s.jo)), k);
}

}  // namespace

void aes_encrypt_vperm(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  const V mask = vdup8(0x0f);
  const T ipt_lo = vtab(kTables.ipt_lo), ipt_hi = vtab(kTables.ipt_hi);
  // Slot 0 is added before the block is transposed; slots 1 to 9 (transposed already) go into
  // the tower basis with 63 added; slot 10 is transposed, 63 added.
  const V s63 = vdup8(0x63);
  const V k0 = vload(ctx->encRoundKeys[0]);
  V k[10];
  for (unsigned r = 1; r < 10; ++r) {
    k[r] = transform(ipt_lo, ipt_hi, mask, vxor(vload(ctx->encRoundKeys[r]), s63));
  }
  const V k10 = vxor(transpose(vload(ctx->encRoundKeys[10])), s63);
  const EncTables t = enc_tables();
  uint32_t left = blocks;
  // Two blocks in flight where the registers allow.
  for (; kPairs && left >= 2; left -= 2, in += 32, out += 32) {
    V x0 = transform(ipt_lo, ipt_hi, mask, transpose(vxor(vload(in), k0)));
    V x1 = transform(ipt_lo, ipt_hi, mask, transpose(vxor(vload(in + 16), k0)));
    for (unsigned r = 1; r < 10; ++r) {
      x0 = enc_round(t, x0, k[r]);
      x1 = enc_round(t, x1, k[r]);
    }
    const T sbou = vtab(kTables.sbou), sbot = vtab(kTables.sbot);
    vstore(out, transpose(enc_last(t, sbou, sbot, x0, k10)));
    vstore(out + 16, transpose(enc_last(t, sbou, sbot, x1, k10)));
  }
  for (; left != 0; --left, in += 16, out += 16) {
    V x = transform(ipt_lo, ipt_hi, mask, transpose(vxor(vload(in), k0)));
    for (unsigned r = 1; r < 10; ++r) x = enc_round(t, x, k[r]);
    const T sbou = vtab(kTables.sbou), sbot = vtab(kTables.sbot);
    vstore(out, transpose(enc_last(t, sbou, sbot, x, k10)));
  }
}

void aes_decrypt_vperm(const AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t blocks) {
  const V mask = vdup8(0x0f);
  const T dipt_lo = vtab(kTables.dipt_lo), dipt_hi = vtab(kTables.dipt_hi);
  // Slot 10 is added before the block is transposed; slots 9 to 1 go into the decryption tower
  // basis (its low-nibble table adds the 63); slot 0 is transposed for the last round.
  const V k10 = vload(ctx->decRoundKeys[10]);
  V k[10];
  for (unsigned r = 1; r < 10; ++r) {
    k[r] = transform(dipt_lo, dipt_hi, mask, vload(ctx->decRoundKeys[r]));
  }
  const V k0 = transpose(vload(ctx->decRoundKeys[0]));
  const DecTables t = dec_tables();
  uint32_t left = blocks;
  for (; kPairs && left >= 2; left -= 2, in += 32, out += 32) {
    V x0 = transform(dipt_lo, dipt_hi, mask, transpose(vxor(vload(in), k10)));
    V x1 = transform(dipt_lo, dipt_hi, mask, transpose(vxor(vload(in + 16), k10)));
    for (unsigned r = 9; r >= 1; --r) {
      x0 = dec_round(t, x0, k[r]);
      x1 = dec_round(t, x1, k[r]);
    }
    const T dsbou = vtab(kTables.dsbou), dsbot = vtab(kTables.dsbot);
    vstore(out, transpose(dec_last(t.inv, dsbou, dsbot, x0, k0)));
    vstore(out + 16, transpose(dec_last(t.inv, dsbou, dsbot, x1, k0)));
  }
  for (; left != 0; --left, in += 16, out += 16) {
    V x = transform(dipt_lo, dipt_hi, mask, transpose(vxor(vload(in), k10)));
    for (unsigned r = 9; r >= 1; --r) x = dec_round(t, x, k[r]);
    const T dsbou = vtab(kTables.dsbou), dsbot = vtab(kTables.dsbot);
    vstore(out, transpose(dec_last(t.inv, dsbou, dsbot, x, k0)));
  }
}

namespace {

// InvMixColumns of every column: 0e, 0b, 0d, 09 times the rows r, r + 1, r + 2, r + 3.
inline V inv_mix_columns(V c) {
  const V c2 = xtime(c), c4 = xtime(c2), c8 = xtime(c4);
  const V c9 = vxor(c8, c);
  const V e = vxor(c8, vxor(c4, c2)), b = vxor(c9, c2), d = vxor(c9, c4);
  return vxor(vxor(e, rot2(d)), rot1(vxor(b, rot2(c9))));
}

// Round key r + 1 from round key r: SubWord of the rotated last word, from the S-box tables,
// in every column, then the round constant and the prefix XORs w0, w0^w1, ...
inline V next_round_key(const InvTables& t, T ipt_lo, T ipt_hi, T sbou, T sbot, V k,
                        uint32_t rcon) {
  const Inverted s = invert(t, transform(ipt_lo, ipt_hi, t.mask, rot_word(k)));
  const V sub = vxor(vxor(lookup(sbou, s.io), lookup(sbot, s.jo)), vdup32(0x63636363u ^ rcon));
  k = vxor(k, shift_word(k, 1));
  k = vxor(k, shift_word(k, 2));
  return vxor(k, sub);
}

}  // namespace

void aes_key_expand_vperm(AesContext* ctx, const uint8_t* key) {
  static const uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  const InvTables t = inv_tables();
  const T ipt_lo = vtab(kTables.ipt_lo), ipt_hi = vtab(kTables.ipt_hi);
  const T sbou = vtab(kTables.sbou), sbot = vtab(kTables.sbot);
  V k = vload(key);
  vstore(ctx->encRoundKeys[0], k);
  vstore(ctx->decRoundKeys[0], k);
  for (unsigned r = 1; r < 10; ++r) {
    k = next_round_key(t, ipt_lo, ipt_hi, sbou, sbot, k, kRcon[r - 1]);
    const V tk = transpose(k);
    vstore(ctx->encRoundKeys[r], tk);
    vstore(ctx->decRoundKeys[r], inv_mix_columns(tk));
  }
  k = next_round_key(t, ipt_lo, ipt_hi, sbou, sbot, k, kRcon[9]);
  vstore(ctx->encRoundKeys[10], k);
  vstore(ctx->decRoundKeys[10], k);
}

}  // namespace talvex

#endif
