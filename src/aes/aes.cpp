// Row-wise AES-128. The tables are computed at run time into the AesContext; every block
// operation expands its key first, then runs the table-driven rounds on a state that alternates
// between two four-word areas, the block and one temporary.
#include "aes/aes.h"

#include <stddef.h>

#include "common/bytes.h"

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
  store32le(out + 0, tab[x[0]] ^ rotl32(tab[x[5]], 8) ^ rotl32(tab[x[10]], 16) ^
                         rotl32(tab[x[15]], 24));
  store32le(out + 4, tab[x[4]] ^ rotl32(tab[x[9]], 8) ^ rotl32(tab[x[14]], 16) ^
                         rotl32(tab[x[3]], 24));
  store32le(out + 8, tab[x[8]] ^ rotl32(tab[x[13]], 8) ^ rotl32(tab[x[2]], 16) ^
                         rotl32(tab[x[7]], 24));
  store32le(out + 12, tab[x[12]] ^ rotl32(tab[x[1]], 8) ^ rotl32(tab[x[6]], 16) ^
                          rotl32(tab[x[11]], 24));
}

// One equivalent-inverse decryption round without the key on a column-stored state.
inline void dec_round(const uint32_t* tab, uint8_t* out, const uint8_t* x) {
  store32le(out + 0, tab[x[0]] ^ rotl32(tab[x[13]], 8) ^ rotl32(tab[x[10]], 16) ^
                         rotl32(tab[x[7]], 24));
  store32le(out + 4, tab[x[4]] ^ rotl32(tab[x[1]], 8) ^ rotl32(tab[x[14]], 16) ^
                         rotl32(tab[x[11]], 24));
  store32le(out + 8, tab[x[8]] ^ rotl32(tab[x[5]], 8) ^ rotl32(tab[x[2]], 16) ^
                         rotl32(tab[x[15]], 24));
  store32le(out + 12, tab[x[12]] ^ rotl32(tab[x[9]], 8) ^ rotl32(tab[x[6]], 16) ^
                          rotl32(tab[x[3]], 24));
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

// ---- The same steps on a state held as four little-endian words ----
// GB02 and GB03 run their blocks on words: a state byte 4m + r is byte r of word m, so every
// byte the memory form reads is taken from a word by a shift. Each block is loaded once and
// stored once, and the lookups, rotations and XORs are those of the functions above. These
// helpers run about forty times per block and are forced inline.
#define TALVEX_HOT inline __attribute__((always_inline))

// Byte r (0 = lowest) of w.
TALVEX_HOT uint32_t byte_of(uint32_t w, unsigned r) { return (w >> (8u * r)) & 0xFFu; }

// enc_round on words.
TALVEX_HOT void enc_round_w(const uint32_t* tab, uint32_t* o, const uint32_t* x) {
  o[0] = tab[byte_of(x[0], 0)] ^ rotl32(tab[byte_of(x[1], 1)], 8) ^
         rotl32(tab[byte_of(x[2], 2)], 16) ^ rotl32(tab[byte_of(x[3], 3)], 24);
  o[1] = tab[byte_of(x[1], 0)] ^ rotl32(tab[byte_of(x[2], 1)], 8) ^
         rotl32(tab[byte_of(x[3], 2)], 16) ^ rotl32(tab[byte_of(x[0], 3)], 24);
  o[2] = tab[byte_of(x[2], 0)] ^ rotl32(tab[byte_of(x[3], 1)], 8) ^
         rotl32(tab[byte_of(x[0], 2)], 16) ^ rotl32(tab[byte_of(x[1], 3)], 24);
  o[3] = tab[byte_of(x[3], 0)] ^ rotl32(tab[byte_of(x[0], 1)], 8) ^
         rotl32(tab[byte_of(x[1], 2)], 16) ^ rotl32(tab[byte_of(x[2], 3)], 24);
}

// dec_round on words.
TALVEX_HOT void dec_round_w(const uint32_t* tab, uint32_t* o, const uint32_t* x) {
  o[0] = tab[byte_of(x[0], 0)] ^ rotl32(tab[byte_of(x[3], 1)], 8) ^
         rotl32(tab[byte_of(x[2], 2)], 16) ^ rotl32(tab[byte_of(x[1], 3)], 24);
  o[1] = tab[byte_of(x[1], 0)] ^ rotl32(tab[byte_of(x[0], 1)], 8) ^
         rotl32(tab[byte_of(x[3], 2)], 16) ^ rotl32(tab[byte_of(x[2], 3)], 24);
  o[2] = tab[byte_of(x[2], 0)] ^ rotl32(tab[byte_of(x[1], 1)], 8) ^
         rotl32(tab[byte_of(x[0], 2)], 16) ^ rotl32(tab[byte_of(x[3], 3)], 24);
  o[3] = tab[byte_of(x[3], 0)] ^ rotl32(tab[byte_of(x[2], 1)], 8) ^
         rotl32(tab[byte_of(x[1], 2)], 16) ^ rotl32(tab[byte_of(x[0], 3)], 24);
}

// transpose on words: byte j of output word i is byte i of input word j.
TALVEX_HOT void transpose_w(uint32_t* o, const uint32_t* x) {
  for (unsigned i = 0; i < 4; ++i) {
    o[i] = byte_of(x[0], i) | (byte_of(x[1], i) << 8) | (byte_of(x[2], i) << 16) |
           (byte_of(x[3], i) << 24);
  }
}

// Each byte of w replaced through the 256-byte table box.
TALVEX_HOT uint32_t sub_word(const uint8_t* box, uint32_t w) {
  return uint32_t{box[byte_of(w, 0)]} | (uint32_t{box[byte_of(w, 1)]} << 8) |
         (uint32_t{box[byte_of(w, 2)]} << 16) | (uint32_t{box[byte_of(w, 3)]} << 24);
}

// XORs four round-key words into the state.
TALVEX_HOT void add_w(uint32_t* x, const uint32_t* k) {
  x[0] ^= k[0];
  x[1] ^= k[1];
  x[2] ^= k[2];
  x[3] ^= k[3];
}

// Reads the 11 round-key slots of area as 44 words.
void load_round_keys(uint32_t* w, const uint8_t (*area)[16]) {
  for (unsigned r = 0; r <= 10; ++r) {
    for (unsigned j = 0; j < 4; ++j) w[4 * r + j] = load32le(area[r] + 4 * j);
  }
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
    const uint8_t s = static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^
                                           rotl8(b, 4) ^ 0x63u);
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

void GB08(AesContext* ctx, const uint8_t* key) {
  uint8_t (*enc)[16] = ctx->encRoundKeys;
  uint8_t (*dec)[16] = ctx->decRoundKeys;
  GB07(enc[0], key, 16);
  uint8_t t[4];
  for (unsigned r = 1; r <= 10; ++r) {
    const uint8_t* prev = enc[r - 1];
    uint8_t* cur = enc[r];
    t[0] = static_cast<uint8_t>(ctx->sbox[prev[13]] ^ ctx->rcon[r]);
    t[1] = ctx->sbox[prev[14]];
    t[2] = ctx->sbox[prev[15]];
    t[3] = ctx->sbox[prev[12]];
    store32le(cur, load32le(prev) ^ load32le(t));
    for (unsigned j = 1; j < 4; ++j) {
      store32le(cur + 4 * j, load32le(prev + 4 * j) ^ load32le(cur + 4 * (j - 1)));
    }
  }
  GB07(dec[0], enc[0], 16);
  uint8_t tmp[16];
  for (unsigned r = 1; r <= 9; ++r) {
    GB09(ctx, dec[r], enc[r]);
    GB07(tmp, enc[r], 16);
    transpose(enc[r], tmp);
  }
  GB07(dec[10], enc[10], 16);
  talvex::wipe(t, sizeof t);
  talvex::wipe(tmp, sizeof tmp);
}

void GB10(uint8_t* block, const uint8_t* roundKey) { add_round_key(block, roundKey); }

void GB12(const AesContext* ctx, uint8_t* out, const uint8_t* in) {
  enc_last(ctx->sbox, out, in);
}

void GB13(const AesContext* ctx, uint8_t* out, const uint8_t* in) {
  enc_round(ctx->encTable, out, in);
}

void GB14(const AesContext* ctx, uint8_t* out, const uint8_t* in) {
  dec_last(ctx->invSbox, out, in);
}

void GB15(const AesContext* ctx, uint8_t* out, const uint8_t* in) {
  dec_round(ctx->decTable, out, in);
}

void GB02(AesContext* ctx, uint8_t* data, uint32_t n, const uint8_t* key) {
  // Computed without n + 15, which would wrap for n near 2^32.
  const uint32_t blocks = n / 16u + ((n % 16u) != 0 ? 1u : 0u);
  if (blocks == 0) return;
  GB08(ctx, key);
  const uint32_t* tab = ctx->encTable;
  const uint8_t* sbox = ctx->sbox;
  uint32_t rk[44];
  load_round_keys(rk, ctx->encRoundKeys);
  uint32_t b[4], t[4];
  for (uint32_t k = 0; k < blocks; ++k) {
    uint8_t* p = data + static_cast<size_t>(k) * 16u;
    for (unsigned j = 0; j < 4; ++j) b[j] = load32le(p + 4 * j);
    add_w(b, rk);
    transpose_w(t, b);
    // Odd rounds write the block, even rounds the temporary; round 9 ends in the block.
    for (unsigned r = 1; r < 9; r += 2) {
      enc_round_w(tab, b, t);
      add_w(b, rk + 4 * r);
      enc_round_w(tab, t, b);
      add_w(t, rk + 4 * (r + 1));
    }
    enc_round_w(tab, b, t);
    add_w(b, rk + 36);
    transpose_w(t, b);
    // Last round: row i rotated left by i places, then each byte through the S-box.
    for (unsigned i = 0; i < 4; ++i) b[i] = sub_word(sbox, talvex::rotr32(t[i], 8u * i));
    add_w(b, rk + 40);
    for (unsigned j = 0; j < 4; ++j) store32le(p + 4 * j, b[j]);
  }
  talvex::wipe(rk, sizeof rk);
  talvex::wipe(b, sizeof b);
  talvex::wipe(t, sizeof t);
}

void GB03(AesContext* ctx, uint8_t* data, uint32_t n, const uint8_t* key) {
  const uint32_t blocks = n / 16u + ((n % 16u) != 0 ? 1u : 0u);
  if (blocks == 0) return;
  GB08(ctx, key);
  const uint32_t* tab = ctx->decTable;
  const uint8_t* inv = ctx->invSbox;
  uint32_t rk[44];
  load_round_keys(rk, ctx->decRoundKeys);
  uint32_t b[4], t[4];
  for (uint32_t k = 0; k < blocks; ++k) {
    uint8_t* p = data + static_cast<size_t>(k) * 16u;
    for (unsigned j = 0; j < 4; ++j) b[j] = load32le(p + 4 * j);
    add_w(b, rk + 40);
    transpose_w(t, b);
    // Rounds 9, 7, 5, 3 write the block, rounds 8, 6, 4, 2 the temporary; round 1 the block.
    for (unsigned r = 9; r > 1; r -= 2) {
      dec_round_w(tab, b, t);
      add_w(b, rk + 4 * r);
      dec_round_w(tab, t, b);
      add_w(t, rk + 4 * (r - 1));
    }
    dec_round_w(tab, b, t);
    add_w(b, rk + 4);
    transpose_w(t, b);
    // Last round: row i rotated right by i places, then each byte through the inverse S-box.
    for (unsigned i = 0; i < 4; ++i) b[i] = sub_word(inv, rotl32(t[i], 8u * i));
    add_w(b, rk);
    for (unsigned j = 0; j < 4; ++j) store32le(p + 4 * j, b[j]);
  }
  talvex::wipe(rk, sizeof rk);
  talvex::wipe(b, sizeof b);
  talvex::wipe(t, sizeof t);
}
