// Row-wise AES-128. The tables are computed at run time into the AesContext; every block
// operation expands its key first, then runs the table-driven rounds on a state that alternates
// between two four-word areas, the block and one temporary, or, on a CPU with AES instructions,
// the instruction path of aes_hw_x86.cpp / aes_hw_arm.cpp over the same round keys.
#include "aes/aes.h"

#include <stddef.h>

#include "aes/aes_internal.h"
#include "common/bytes.h"
#include "common/cpu.h"

static_assert(sizeof(AesContext) == 3052, "AesContext must be 3052 bytes without gaps");
static_assert(offsetof(AesContext, decTable) == 1024, "decTable follows encTable");
static_assert(offsetof(AesContext, sbox) == 2048, "sbox follows decTable");
static_assert(offsetof(AesContext, invSbox) == 2304, "invSbox follows sbox");
static_assert(offsetof(AesContext, encRoundKeys) == 2560, "encRoundKeys follows invSbox");
static_assert(offsetof(AesContext, decRoundKeys) == 2800, "decRoundKeys follows encRoundKeys");
static_assert(offsetof(AesContext, rcon) == 3040, "rcon is last");

namespace {

using talvex::load32le;
using talvex::rotl32;
using talvex::rotr32;
using talvex::store32le;

// Multiplication by 02 in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
inline uint8_t xtime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80u) != 0 ? 0x1bu : 0x00u));
}

// Rotates an 8-bit value left by k bits, 1 <= k <= 7.
inline uint8_t rotl8(uint8_t v, unsigned k) {
  return static_cast<uint8_t>((v << k) | (v >> (8u - k)));
}

// XORs the 16-byte round key rk into the block b, word by word.
inline void add_round_key(uint8_t* b, const uint8_t* rk) {
  store32le(b + 0, load32le(b + 0) ^ load32le(rk + 0));
  store32le(b + 4, load32le(b + 4) ^ load32le(rk + 4));
  store32le(b + 8, load32le(b + 8) ^ load32le(rk + 8));
  store32le(b + 12, load32le(b + 12) ^ load32le(rk + 12));
}

// out = t(in): byte 4i + j of out is byte 4j + i of in. out and in must not overlap.
inline void transpose(uint8_t* out, const uint8_t* in) {
  const uint32_t w0 = load32le(in), w1 = load32le(in + 4), w2 = load32le(in + 8),
                 w3 = load32le(in + 12);
  // Row i of out gathers byte i of each input word.
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned sh = 8u * i;
    store32le(out + 4 * i, ((w0 >> sh) & 0xFFu) | (((w1 >> sh) & 0xFFu) << 8) |
                               (((w2 >> sh) & 0xFFu) << 16) | (((w3 >> sh) & 0xFFu) << 24));
  }
}

// One full encryption round without the key on a column-stored state (16 lookups).
inline void enc_round(const uint32_t* tab, uint8_t* out, const uint8_t* x) {
  store32le(out + 0,
            tab[x[0]] ^ rotl32(tab[x[5]], 8) ^ rotl32(tab[x[10]], 16) ^ rotl32(tab[x[15]], 24));
  store32le(out + 4,
            tab[x[4]] ^ rotl32(tab[x[9]], 8) ^ rotl32(tab[x[14]], 16) ^ rotl32(tab[x[3]], 24));
  store32le(out + 8,
            tab[x[8]] ^ rotl32(tab[x[13]], 8) ^ rotl32(tab[x[2]], 16) ^ rotl32(tab[x[7]], 24));
  store32le(out + 12,
            tab[x[12]] ^ rotl32(tab[x[1]], 8) ^ rotl32(tab[x[6]], 16) ^ rotl32(tab[x[11]], 24));
}

// One equivalent-inverse decryption round without the key on a column-stored state.
inline void dec_round(const uint32_t* tab, uint8_t* out, const uint8_t* x) {
  store32le(out + 0,
            tab[x[0]] ^ rotl32(tab[x[13]], 8) ^ rotl32(tab[x[10]], 16) ^ rotl32(tab[x[7]], 24));
  store32le(out + 4,
            tab[x[4]] ^ rotl32(tab[x[1]], 8) ^ rotl32(tab[x[14]], 16) ^ rotl32(tab[x[11]], 24));
  store32le(out + 8,
            tab[x[8]] ^ rotl32(tab[x[5]], 8) ^ rotl32(tab[x[2]], 16) ^ rotl32(tab[x[15]], 24));
  store32le(out + 12,
            tab[x[12]] ^ rotl32(tab[x[9]], 8) ^ rotl32(tab[x[6]], 16) ^ rotl32(tab[x[3]], 24));
}

// Last encryption round without the key on a row-stored state: row i rotated left by i.
inline void enc_last(const uint8_t* sbox, uint8_t* out, const uint8_t* in) {
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) out[4 * i + j] = sbox[in[4 * i + ((j + i) & 3u)]];
  }
}

// Last decryption round without the key on a row-stored state: row i rotated right by i.
inline void dec_last(const uint8_t* inv, uint8_t* out, const uint8_t* in) {
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) out[4 * i + j] = inv[in[4 * i + ((j + 4u - i) & 3u)]];
  }
}

// ---- The block operations on a state held in words ----
// GB02 and GB03 keep the state of a block in eight local words, four for the block and four
// for the temporary, and take every byte a round looks up out of a word by a shift. Each block
// is loaded once and stored once. The lookups, rotations and XORs are those of the functions
// above; these helpers run about forty times per block and are forced inline.
#define TALVEX_HOT inline __attribute__((always_inline))

// GCC's SLP vectoriser would build a block's stored words into one vector register byte by
// byte; plain word stores are what this code wants.
#if defined(__GNUC__) && !defined(__clang__)
#define TALVEX_NO_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define TALVEX_NO_SLP
#endif

// Bytes 0 (lowest) to 3 of a word.
TALVEX_HOT uint32_t byte0(uint32_t w) { return w & 0xffu; }
TALVEX_HOT uint32_t byte1(uint32_t w) { return (w >> 8) & 0xffu; }
TALVEX_HOT uint32_t byte2(uint32_t w) { return (w >> 16) & 0xffu; }
TALVEX_HOT uint32_t byte3(uint32_t w) { return w >> 24; }

// Writes four words little-endian to the 16 bytes at p.
TALVEX_HOT void store_words(uint8_t* p, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  store32le(p, w0);
  store32le(p + 4, w1);
  store32le(p + 8, w2);
  store32le(p + 12, w3);
}

// Transposes the 4x4 byte matrix whose rows are w0..w3 (byte j of wi is row i, column j), in
// two steps: 2x2 blocks of bytes, then of 16-bit halves.
TALVEX_HOT void transpose_words(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
  uint32_t t = ((w0 >> 8) ^ w1) & 0x00ff00ffu;
  w1 ^= t;
  w0 ^= t << 8;
  t = ((w2 >> 8) ^ w3) & 0x00ff00ffu;
  w3 ^= t;
  w2 ^= t << 8;
  t = ((w0 >> 16) ^ w2) & 0x0000ffffu;
  w2 ^= t;
  w0 ^= t << 16;
  t = ((w1 >> 16) ^ w3) & 0x0000ffffu;
  w3 ^= t;
  w1 ^= t << 16;
}

// tab[a] ^ ROTL8(tab[b]) ^ ROTL16(tab[c]) ^ ROTL24(tab[d]). The rotations are nested (rotation
// distributes over XOR), so every XOR takes its table word as loaded: still three rotations.
TALVEX_HOT uint32_t table_column(const uint32_t* tab, uint32_t a, uint32_t b, uint32_t c,
                                 uint32_t d) {
  return tab[a] ^ rotl32(tab[b] ^ rotl32(tab[c] ^ rotl32(tab[d], 8), 8), 8);
}

// One encryption round on column words x0..x3 into o0..o3, round key rk (16 bytes) added:
// enc_round on words held in registers.
TALVEX_HOT void enc_round_words(const uint32_t* tab, const uint8_t* rk, uint32_t& o0, uint32_t& o1,
                                uint32_t& o2, uint32_t& o3, uint32_t x0, uint32_t x1, uint32_t x2,
                                uint32_t x3) {
  o0 = table_column(tab, byte0(x0), byte1(x1), byte2(x2), byte3(x3)) ^ load32le(rk);
  o1 = table_column(tab, byte0(x1), byte1(x2), byte2(x3), byte3(x0)) ^ load32le(rk + 4);
  o2 = table_column(tab, byte0(x2), byte1(x3), byte2(x0), byte3(x1)) ^ load32le(rk + 8);
  o3 = table_column(tab, byte0(x3), byte1(x0), byte2(x1), byte3(x2)) ^ load32le(rk + 12);
}

// One equivalent-inverse decryption round on column words, round key added: dec_round on words.
TALVEX_HOT void dec_round_words(const uint32_t* tab, const uint8_t* rk, uint32_t& o0, uint32_t& o1,
                                uint32_t& o2, uint32_t& o3, uint32_t x0, uint32_t x1, uint32_t x2,
                                uint32_t x3) {
  o0 = table_column(tab, byte0(x0), byte1(x3), byte2(x2), byte3(x1)) ^ load32le(rk);
  o1 = table_column(tab, byte0(x1), byte1(x0), byte2(x3), byte3(x2)) ^ load32le(rk + 4);
  o2 = table_column(tab, byte0(x2), byte1(x1), byte2(x0), byte3(x3)) ^ load32le(rk + 8);
  o3 = table_column(tab, byte0(x3), byte1(x2), byte2(x1), byte3(x0)) ^ load32le(rk + 12);
}

// The word of four S-box bytes box[a], box[b], box[c], box[d], first in the lowest byte.
TALVEX_HOT uint32_t sub_row(const uint8_t* box, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return static_cast<uint32_t>(box[a]) | (static_cast<uint32_t>(box[b]) << 8) |
         (static_cast<uint32_t>(box[c]) << 16) | (static_cast<uint32_t>(box[d]) << 24);
}

}  // namespace

void GB07(void* dst, const void* src, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  while (count > 0) {
    --count;
    d[count] = s[count];
  }
}

void GB04(AesContext* ctx) {
  uint8_t pow[256];
  uint8_t log[256];
  pow[0] = 0x01;
  pow[1] = 0x03;
  log[0] = 0;  // never used: 0 has no logarithm
  log[0x03] = 1;
  for (unsigned i = 2; i < 256; ++i) {
    const uint8_t p = pow[i - 1];
    pow[i] = static_cast<uint8_t>(p ^ xtime(p));
    log[pow[i]] = static_cast<uint8_t>(i);
  }
  // pow[255] is 01 again, so log[01] ends as 255 and pow[255 - log[01]] = pow[0] = 01.
  ctx->sbox[0] = 0x63;
  ctx->invSbox[0x63] = 0;
  for (unsigned x = 1; x < 256; ++x) {
    const uint8_t b = pow[255u - log[x]];
    const uint8_t s =
        static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63u);
    ctx->sbox[x] = s;
    ctx->invSbox[s] = static_cast<uint8_t>(x);
  }
}

void GB05(AesContext* ctx) {
  uint8_t x = 0x01;
  for (unsigned i = 1; i <= 10; ++i) {
    ctx->rcon[i] = x;
    x = xtime(x);
  }
}

void GB06(AesContext* ctx) {
  for (unsigned x = 0; x < 256; ++x) {
    const uint32_t s = ctx->sbox[x];
    const uint32_t s2 = xtime(static_cast<uint8_t>(s));
    const uint32_t s3 = s2 ^ s;
    ctx->encTable[x] = s2 | (s << 8) | (s << 16) | (s3 << 24);

    const uint8_t t = ctx->invSbox[x];
    const uint8_t t2 = xtime(t);
    const uint8_t t4 = xtime(t2);
    const uint8_t t8 = xtime(t4);
    const uint32_t e = static_cast<uint8_t>(t8 ^ t4 ^ t2);  // 0e
    const uint32_t n = static_cast<uint8_t>(t8 ^ t);        // 09
    const uint32_t d = static_cast<uint8_t>(t8 ^ t4 ^ t);   // 0d
    const uint32_t b = static_cast<uint8_t>(t8 ^ t2 ^ t);   // 0b
    ctx->decTable[x] = e | (n << 8) | (d << 16) | (b << 24);
  }
}

void GB01(AesContext* ctx) {
  GB04(ctx);
  GB05(ctx);
  GB06(ctx);
}

void GB09(const AesContext* ctx, uint8_t* out, const uint8_t* roundKey) {
  const uint32_t* tab = ctx->decTable;
  const uint8_t* sbox = ctx->sbox;
  for (unsigned j = 0; j < 4; ++j) {
    const uint32_t w = tab[sbox[roundKey[j]]] ^ rotl32(tab[sbox[roundKey[4 + j]]], 8) ^
                       rotl32(tab[sbox[roundKey[8 + j]]], 16) ^
                       rotl32(tab[sbox[roundKey[12 + j]]], 24);
    store32le(out + 4 * j, w);
  }
}

void GB11(uint8_t* out, const uint8_t* in) { transpose(out, in); }

// The key expansion in software, in constant time: SubWord on the four bytes of a word at once,
// as x^254 (the multiplicative inverse, 0 for 0) by shifts, masks and XORs, then the affine map;
// InvMixColumns likewise. No table and no branch sees a key byte. The CPUs that have AES
// instructions or a vector unit expand keys there (aes_key_expand_hw, aes_key_expand_vperm).
namespace {

// xtime on each of the four bytes of w.
TALVEX_HOT uint32_t xtime4(uint32_t w) {
  const uint32_t hi = (w >> 7) & 0x01010101u;
  return ((w & 0x7f7f7f7fu) << 1) ^ (hi * 0x1bu);
}

// The GF(2^8) products a[k] * b[k] of the four byte pairs of a and b.
TALVEX_HOT uint32_t gmul4(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    r ^= a & (((b >> i) & 0x01010101u) * 0xffu);
    a = xtime4(a);
  }
  return r;
}

// The squares of the four bytes of a: squaring is linear over GF(2), so bits 0-3 spread to the
// even bits and bits 4-7 add x^8, x^10, x^12, x^14 reduced (1b, 6c, ab, 9a).
TALVEX_HOT uint32_t gsquare4(uint32_t a) {
  const uint32_t ones = 0x01010101u;
  uint32_t r =
      (a & ones) | ((a << 1) & (ones << 2)) | ((a << 2) & (ones << 4)) | ((a << 3) & (ones << 6));
  r ^= ((a >> 4) & ones) * 0x1bu;
  r ^= ((a >> 5) & ones) * 0x6cu;
  r ^= ((a >> 6) & ones) * 0xabu;
  r ^= ((a >> 7) & ones) * 0x9au;
  return r;
}

// SubBytes on each byte of w: x^254 by the chain 2, 3, 6, 12, 15, 30, 60, 120, 240, 252, 254
// (seven squarings, four products).
uint32_t sub_word_ct(uint32_t w) {
  const uint32_t x2 = gsquare4(w);
  const uint32_t x3 = gmul4(x2, w);
  const uint32_t x12 = gsquare4(gsquare4(x3));
  const uint32_t x15 = gmul4(x12, x3);
  const uint32_t x240 = gsquare4(gsquare4(gsquare4(gsquare4(x15))));
  const uint32_t x252 = gmul4(x240, x12);
  const uint32_t b = gmul4(x252, x2);
  // b ^ ROTL(b,1) ^ ROTL(b,2) ^ ROTL(b,3) ^ ROTL(b,4) ^ 63 on every byte.
  uint32_t s = b;
  for (unsigned k = 1; k <= 4; ++k) {
    s ^= ((b << k) & (0xffu * 0x01010101u & ~(((1u << k) - 1u) * 0x01010101u))) |
         ((b >> (8u - k)) & (((1u << k) - 1u) * 0x01010101u));
  }
  return s ^ 0x63636363u;
}

// InvMixColumns of the column word c (row r in byte r).
TALVEX_HOT uint32_t inv_mix_column_ct(uint32_t c) {
  const uint32_t c2 = xtime4(c), c4 = xtime4(c2), c8 = xtime4(c4);
  const uint32_t e = c8 ^ c4 ^ c2, b = c8 ^ c2 ^ c, d = c8 ^ c4 ^ c, n = c8 ^ c;
  // Row r: 0e * c[r] ^ 0b * c[r + 1] ^ 0d * c[r + 2] ^ 09 * c[r + 3].
  return e ^ talvex::rotr32(b, 8) ^ talvex::rotr32(d, 16) ^ talvex::rotr32(n, 24);
}

}  // namespace

TALVEX_NO_SLP void talvex::aes_key_expand_soft(AesContext* ctx, const uint8_t* key) {
  uint8_t(*enc)[16] = ctx->encRoundKeys;
  uint8_t(*dec)[16] = ctx->decRoundKeys;
  // The round key is kept as its four expansion words w0..w3 (bytes 0-3, 4-7, ...).
  uint32_t w0 = load32le(key), w1 = load32le(key + 4), w2 = load32le(key + 8),
           w3 = load32le(key + 12);
  store_words(enc[0], w0, w1, w2, w3);
  store_words(dec[0], w0, w1, w2, w3);
  uint32_t rc = 0x01;
  for (unsigned r = 1; r <= 10; ++r) {
    // RotWord, SubWord, then the round constant into the first byte.
    w0 ^= sub_word_ct(rotr32(w3, 8)) ^ rc;
    w1 ^= w0;
    w2 ^= w1;
    w3 ^= w2;
    rc = xtime4(rc);
    if (r == 10) break;
    // Column j of the round key, that is word j of its transposition t(k).
    uint32_t c0 = w0, c1 = w1, c2 = w2, c3 = w3;
    transpose_words(c0, c1, c2, c3);
    store_words(enc[r], c0, c1, c2, c3);
    store_words(dec[r], inv_mix_column_ct(c0), inv_mix_column_ct(c1), inv_mix_column_ct(c2),
                inv_mix_column_ct(c3));
  }
  store_words(enc[10], w0, w1, w2, w3);
  store_words(dec[10], w0, w1, w2, w3);
}

// The same round keys on every CPU; the tables of the context are not read.
void GB08(AesContext* ctx, const uint8_t* key) {
#if TALVEX_AES_HW
  if (talvex::cpu_uses(talvex::kCpuAes)) {
    talvex::aes_key_expand_hw(ctx, key);
    return;
  }
#endif
#if TALVEX_AES_VPERM
  if (talvex::cpu_uses(talvex::kCpuVector)) {
    talvex::aes_key_expand_vperm(ctx, key);
    return;
  }
#endif
  talvex::aes_key_expand_soft(ctx, key);
}

void GB10(uint8_t* block, const uint8_t* roundKey) { add_round_key(block, roundKey); }

void GB12(const AesContext* ctx, uint8_t* out, const uint8_t* in) { enc_last(ctx->sbox, out, in); }

void GB13(const AesContext* ctx, uint8_t* out, const uint8_t* in) {
  enc_round(ctx->encTable, out, in);
}

void GB14(const AesContext* ctx, uint8_t* out, const uint8_t* in) {
  dec_last(ctx->invSbox, out, in);
}

void GB15(const AesContext* ctx, uint8_t* out, const uint8_t* in) {
  dec_round(ctx->decTable, out, in);
}

namespace {

// The table-driven block loops, inlined both into GB02/GB03 (so that their table path makes no
// further call) and into the out-of-line copies the tests and benchmarks call.
TALVEX_HOT void encrypt_blocks(const AesContext* ctx, uint8_t* out, const uint8_t* in,
                               uint32_t blocks) {
  const uint32_t* tab = ctx->encTable;
  const uint8_t* sbox = ctx->sbox;
  const uint8_t(*rk)[16] = ctx->encRoundKeys;
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint8_t* b = in + static_cast<size_t>(k) * 16u;
    // B: the block's four rows, slot 0 added.
    uint32_t b0 = load32le(b) ^ load32le(rk[0]);
    uint32_t b1 = load32le(b + 4) ^ load32le(rk[0] + 4);
    uint32_t b2 = load32le(b + 8) ^ load32le(rk[0] + 8);
    uint32_t b3 = load32le(b + 12) ^ load32le(rk[0] + 12);
    // T = t(B) is read, not built: byte r of column m of T is byte m of row r of B.
    uint32_t t0 = table_column(tab, byte0(b0), byte1(b1), byte2(b2), byte3(b3)) ^ load32le(rk[1]);
    uint32_t t1 =
        table_column(tab, byte1(b0), byte2(b1), byte3(b2), byte0(b3)) ^ load32le(rk[1] + 4);
    uint32_t t2 =
        table_column(tab, byte2(b0), byte3(b1), byte0(b2), byte1(b3)) ^ load32le(rk[1] + 8);
    uint32_t t3 =
        table_column(tab, byte3(b0), byte0(b1), byte1(b2), byte2(b3)) ^ load32le(rk[1] + 12);
    // Rounds 2 to 9 alternate between the two sets of column words.
    enc_round_words(tab, rk[2], b0, b1, b2, b3, t0, t1, t2, t3);
    enc_round_words(tab, rk[3], t0, t1, t2, t3, b0, b1, b2, b3);
    enc_round_words(tab, rk[4], b0, b1, b2, b3, t0, t1, t2, t3);
    enc_round_words(tab, rk[5], t0, t1, t2, t3, b0, b1, b2, b3);
    enc_round_words(tab, rk[6], b0, b1, b2, b3, t0, t1, t2, t3);
    enc_round_words(tab, rk[7], t0, t1, t2, t3, b0, b1, b2, b3);
    enc_round_words(tab, rk[8], b0, b1, b2, b3, t0, t1, t2, t3);
    enc_round_words(tab, rk[9], t0, t1, t2, t3, b0, b1, b2, b3);
    // Last round on the rows of t(state), then slot 10: row i takes byte i of the columns
    // i, i + 1, i + 2, i + 3 (mod 4), SubBytes and ShiftRows in one. All four rows are formed
    // before the first is stored, so the stores do not wait on S-box reads.
    b0 = sub_row(sbox, byte0(t0), byte0(t1), byte0(t2), byte0(t3)) ^ load32le(rk[10]);
    b1 = sub_row(sbox, byte1(t1), byte1(t2), byte1(t3), byte1(t0)) ^ load32le(rk[10] + 4);
    b2 = sub_row(sbox, byte2(t2), byte2(t3), byte2(t0), byte2(t1)) ^ load32le(rk[10] + 8);
    b3 = sub_row(sbox, byte3(t3), byte3(t0), byte3(t1), byte3(t2)) ^ load32le(rk[10] + 12);
    store_words(out + static_cast<size_t>(k) * 16u, b0, b1, b2, b3);
  }
}

TALVEX_HOT void decrypt_blocks(const AesContext* ctx, uint8_t* out, const uint8_t* in,
                               uint32_t blocks) {
  const uint32_t* tab = ctx->decTable;
  const uint8_t* inv = ctx->invSbox;
  const uint8_t(*rk)[16] = ctx->decRoundKeys;
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint8_t* b = in + static_cast<size_t>(k) * 16u;
    uint32_t b0 = load32le(b) ^ load32le(rk[10]);
    uint32_t b1 = load32le(b + 4) ^ load32le(rk[10] + 4);
    uint32_t b2 = load32le(b + 8) ^ load32le(rk[10] + 8);
    uint32_t b3 = load32le(b + 12) ^ load32le(rk[10] + 12);
    // Round 9 reads t(B) through the rows, as in encryption.
    uint32_t t0 = table_column(tab, byte0(b0), byte3(b1), byte2(b2), byte1(b3)) ^ load32le(rk[9]);
    uint32_t t1 =
        table_column(tab, byte1(b0), byte0(b1), byte3(b2), byte2(b3)) ^ load32le(rk[9] + 4);
    uint32_t t2 =
        table_column(tab, byte2(b0), byte1(b1), byte0(b2), byte3(b3)) ^ load32le(rk[9] + 8);
    uint32_t t3 =
        table_column(tab, byte3(b0), byte2(b1), byte1(b2), byte0(b3)) ^ load32le(rk[9] + 12);
    dec_round_words(tab, rk[8], b0, b1, b2, b3, t0, t1, t2, t3);
    dec_round_words(tab, rk[7], t0, t1, t2, t3, b0, b1, b2, b3);
    dec_round_words(tab, rk[6], b0, b1, b2, b3, t0, t1, t2, t3);
    dec_round_words(tab, rk[5], t0, t1, t2, t3, b0, b1, b2, b3);
    dec_round_words(tab, rk[4], b0, b1, b2, b3, t0, t1, t2, t3);
    dec_round_words(tab, rk[3], t0, t1, t2, t3, b0, b1, b2, b3);
    dec_round_words(tab, rk[2], b0, b1, b2, b3, t0, t1, t2, t3);
    dec_round_words(tab, rk[1], t0, t1, t2, t3, b0, b1, b2, b3);
    // InvShiftRows and InvSubBytes on the rows of t(state), then slot 0: row i takes byte i of
    // the columns -i, 1 - i, 2 - i, 3 - i (mod 4).
    b0 = sub_row(inv, byte0(t0), byte0(t1), byte0(t2), byte0(t3)) ^ load32le(rk[0]);
    b1 = sub_row(inv, byte1(t3), byte1(t0), byte1(t1), byte1(t2)) ^ load32le(rk[0] + 4);
    b2 = sub_row(inv, byte2(t2), byte2(t3), byte2(t0), byte2(t1)) ^ load32le(rk[0] + 8);
    b3 = sub_row(inv, byte3(t1), byte3(t2), byte3(t3), byte3(t0)) ^ load32le(rk[0] + 12);
    store_words(out + static_cast<size_t>(k) * 16u, b0, b1, b2, b3);
  }
}

// Computed without n + 15, which would wrap for n near 2^32.
inline uint32_t block_count(uint32_t n) { return n / 16u + ((n % 16u) != 0 ? 1u : 0u); }

}  // namespace

TALVEX_NO_SLP void talvex::aes_encrypt_table(const AesContext* ctx, uint8_t* out, const uint8_t* in,
                                             uint32_t blocks) {
  encrypt_blocks(ctx, out, in, blocks);
}

TALVEX_NO_SLP void talvex::aes_decrypt_table(const AesContext* ctx, uint8_t* out, const uint8_t* in,
                                             uint32_t blocks) {
  decrypt_blocks(ctx, out, in, blocks);
}

// Every path takes its round keys from the context, which GB08 fills first as on every CPU:
// the AES instructions (on 256-bit registers where the CPU has them), else the vector-permute
// rounds, else the tables. Inlined into GB02/GB03, into the out-of-place forms and into the
// forms over round keys expanded beforehand, so that none makes a further call on the way to
// its path.
namespace {

TALVEX_HOT void encrypt_dispatch(const AesContext* ctx, uint8_t* out, const uint8_t* in,
                                 uint32_t blocks) {
#if TALVEX_AES_WIDE
  if (talvex::cpu_uses(talvex::kCpuWide)) {
    talvex::aes_encrypt_wide(ctx, out, in, blocks);
    return;
  }
#endif
#if TALVEX_AES_HW
  if (talvex::cpu_uses(talvex::kCpuAes)) {
    talvex::aes_encrypt_hw(ctx, out, in, blocks);
    return;
  }
#endif
#if TALVEX_AES_VPERM
  if (talvex::cpu_uses(talvex::kCpuVector)) {
    talvex::aes_encrypt_vperm(ctx, out, in, blocks);
    return;
  }
#endif
  encrypt_blocks(ctx, out, in, blocks);
}

TALVEX_HOT void decrypt_dispatch(const AesContext* ctx, uint8_t* out, const uint8_t* in,
                                 uint32_t blocks) {
#if TALVEX_AES_WIDE
  if (talvex::cpu_uses(talvex::kCpuWide)) {
    talvex::aes_decrypt_wide(ctx, out, in, blocks);
    return;
  }
#endif
#if TALVEX_AES_HW
  if (talvex::cpu_uses(talvex::kCpuAes)) {
    talvex::aes_decrypt_hw(ctx, out, in, blocks);
    return;
  }
#endif
#if TALVEX_AES_VPERM
  if (talvex::cpu_uses(talvex::kCpuVector)) {
    talvex::aes_decrypt_vperm(ctx, out, in, blocks);
    return;
  }
#endif
  decrypt_blocks(ctx, out, in, blocks);
}

TALVEX_HOT void ecb_encrypt(AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t n,
                            const uint8_t* key) {
  const uint32_t blocks = block_count(n);
  if (blocks == 0) return;
  GB08(ctx, key);
  encrypt_dispatch(ctx, out, in, blocks);
}

TALVEX_HOT void ecb_decrypt(AesContext* ctx, uint8_t* out, const uint8_t* in, uint32_t n,
                            const uint8_t* key) {
  const uint32_t blocks = block_count(n);
  if (blocks == 0) return;
  GB08(ctx, key);
  decrypt_dispatch(ctx, out, in, blocks);
}

// Slots 0 to 10 of src into dst, a word at a time.
TALVEX_HOT void copy_slots(uint8_t (*dst)[16], const uint8_t (*src)[16]) {
  for (unsigned r = 0; r < 11; ++r) {
    store_words(dst[r], load32le(src[r]), load32le(src[r] + 4), load32le(src[r] + 8),
                load32le(src[r] + 12));
  }
}

}  // namespace

TALVEX_NO_SLP void talvex::aes_ecb_encrypt(AesContext* ctx, uint8_t* out, const uint8_t* in,
                                           uint32_t n, const uint8_t* key) {
  ecb_encrypt(ctx, out, in, n, key);
}

TALVEX_NO_SLP void talvex::aes_ecb_decrypt(AesContext* ctx, uint8_t* out, const uint8_t* in,
                                           uint32_t n, const uint8_t* key) {
  ecb_decrypt(ctx, out, in, n, key);
}

TALVEX_NO_SLP void talvex::aes_ecb_decrypt_keyed(const AesContext* ctx, uint8_t* out,
                                                 const uint8_t* in, uint32_t n) {
  const uint32_t blocks = block_count(n);
  if (blocks != 0) decrypt_dispatch(ctx, out, in, blocks);
}

TALVEX_NO_SLP void GB02(AesContext* ctx, uint8_t* data, uint32_t n, const uint8_t* key) {
  ecb_encrypt(ctx, data, data, n, key);
}

TALVEX_NO_SLP void GB03(AesContext* ctx, uint8_t* data, uint32_t n, const uint8_t* key) {
  ecb_decrypt(ctx, data, data, n, key);
}

TALVEX_NO_SLP void talvex::aes_encrypt_expanded(AesContext* ctx, const uint8_t (*enc)[16],
                                                uint8_t* data, uint32_t blocks) {
  copy_slots(ctx->encRoundKeys, enc);
  encrypt_dispatch(ctx, data, data, blocks);
}

TALVEX_NO_SLP void talvex::aes_decrypt_expanded(AesContext* ctx, const uint8_t (*dec)[16],
                                                uint8_t* data, uint32_t blocks) {
  copy_slots(ctx->decRoundKeys, dec);
  decrypt_dispatch(ctx, data, data, blocks);
}
