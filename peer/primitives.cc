// Block cipher, CRC lanes, wrapping keys and small helpers.
//
// The block cipher is written from the textbook description of AES-128: a 4x4 byte state,
// SubBytes, ShiftRows, MixColumns and AddRoundKey, the straightforward inverse cipher and the
// word-wise key expansion. Only the mapping between the 16 bytes of a block (or of a round key)
// and the cells of the state is a parameter.
#include <openssl/rand.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TALVEX_PEER_AESNI 1
#else
#define TALVEX_PEER_AESNI 0
#endif

#include <algorithm>
#include <climits>

#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {
namespace {

using detail::store_le;
using detail::wipe;

typedef uint8_t State[4][4];  // [row][column]

uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return p;
}

struct SBoxes {
  uint8_t fwd[256];
  uint8_t inv[256];
};

// The S-box from its definition: the multiplicative inverse (found by search, 0 for 0)
// followed by the affine map.
SBoxes make_sboxes() {
  SBoxes s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t b = 0;
    for (int y = 1; y < 256 && x != 0; ++y) {
      if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
        b = static_cast<uint8_t>(y);
        break;
      }
    }
    uint8_t r = 0x63;
    for (int bit = 0; bit < 8; ++bit) {
      int v = ((b >> bit) ^ (b >> ((bit + 4) % 8)) ^ (b >> ((bit + 5) % 8)) ^
               (b >> ((bit + 6) % 8)) ^ (b >> ((bit + 7) % 8))) &
              1;
      r = static_cast<uint8_t>(r ^ (v << bit));
    }
    s.fwd[x] = r;
    s.inv[r] = static_cast<uint8_t>(x);
  }
  return s;
}

const SBoxes& sboxes() {
  static const SBoxes s = make_sboxes();
  return s;
}

// Products by the small constants of MixColumns and its inverse: products()[m][x] = m * x.
struct Products {
  uint8_t by[16][256];
};

Products make_products() {
  Products p{};
  for (int m = 0; m < 16; ++m) {
    for (int x = 0; x < 256; ++x)
      p.by[m][x] = gmul(static_cast<uint8_t>(m), static_cast<uint8_t>(x));
  }
  return p;
}

const Products& products() {
  static const Products p = make_products();
  return p;
}

void load(State st, const uint8_t* b, Placement p) {
  for (int i = 0; i < 16; ++i) {
    if (p == Placement::kColumns) {
      st[i % 4][i / 4] = b[i];
    } else {
      st[i / 4][i % 4] = b[i];
    }
  }
}

void store(const State st, uint8_t* b, Placement p) {
  for (int i = 0; i < 16; ++i) {
    b[i] = p == Placement::kColumns ? st[i % 4][i / 4] : st[i / 4][i % 4];
  }
}

// The eleven round keys of the key expansion, each as the 16 bytes of its four words.
void expand_key(const uint8_t key[16], uint8_t rk[11][16]) {
  uint8_t w[44][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) w[i][j] = key[4 * i + j];
  }
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint8_t t[4] = {w[i - 1][0], w[i - 1][1], w[i - 1][2], w[i - 1][3]};
    if (i % 4 == 0) {
      uint8_t t0 = t[0];
      t[0] = static_cast<uint8_t>(sboxes().fwd[t[1]] ^ rcon);
      t[1] = sboxes().fwd[t[2]];
      t[2] = sboxes().fwd[t[3]];
      t[3] = sboxes().fwd[t0];
      rcon = xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) w[i][j] = static_cast<uint8_t>(w[i - 4][j] ^ t[j]);
  }
  for (int r = 0; r < 11; ++r) {
    for (int i = 0; i < 16; ++i) rk[r][i] = w[4 * r + i / 4][i % 4];
  }
}

// The round keys placed on the state the same way as the block.
struct RoundKeys {
  State k[11];
};

void place_round_keys(const uint8_t key[16], Placement p, RoundKeys* out) {
  uint8_t rk[11][16];
  expand_key(key, rk);
  for (int r = 0; r < 11; ++r) load(out->k[r], rk[r], p);
  wipe(rk, sizeof rk);
}

void add_round_key(State st, const State k) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) st[r][c] ^= k[r][c];
  }
}

void sub_bytes(State st, const uint8_t* box) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) st[r][c] = box[st[r][c]];
  }
}

// Rotates row r left by r * dir places (dir 1: ShiftRows, dir 3: its inverse).
void shift_rows(State st, int dir) {
  for (int r = 1; r < 4; ++r) {
    uint8_t row[4];
    for (int c = 0; c < 4; ++c) row[c] = st[r][(c + r * dir) % 4];
    for (int c = 0; c < 4; ++c) st[r][c] = row[c];
  }
}

// Multiplies every column by the circulant matrix whose first row is m.
void mix_columns(State st, const uint8_t m[4]) {
  const Products& x = products();
  for (int c = 0; c < 4; ++c) {
    uint8_t col[4];
    for (int r = 0; r < 4; ++r) {
      col[r] =
          static_cast<uint8_t>(x.by[m[0]][st[r][c]] ^ x.by[m[1]][st[(r + 1) % 4][c]] ^
                               x.by[m[2]][st[(r + 2) % 4][c]] ^ x.by[m[3]][st[(r + 3) % 4][c]]);
    }
    for (int r = 0; r < 4; ++r) st[r][c] = col[r];
  }
}

const uint8_t kMix[4] = {2, 3, 1, 1};
const uint8_t kInvMix[4] = {14, 11, 13, 9};

}  // namespace

namespace {

void encrypt_with(const RoundKeys& rk, const uint8_t in[16], uint8_t out[16], Placement p) {
  State st;
  load(st, in, p);
  add_round_key(st, rk.k[0]);
  for (int round = 1; round <= 10; ++round) {
    sub_bytes(st, sboxes().fwd);
    shift_rows(st, 1);
    if (round != 10) mix_columns(st, kMix);
    add_round_key(st, rk.k[round]);
  }
  store(st, out, p);
  wipe(st, sizeof st);
}

void decrypt_with(const RoundKeys& rk, const uint8_t in[16], uint8_t out[16], Placement p) {
  State st;
  load(st, in, p);
  add_round_key(st, rk.k[10]);
  for (int round = 9; round >= 0; --round) {
    shift_rows(st, 3);
    sub_bytes(st, sboxes().inv);
    add_round_key(st, rk.k[round]);
    if (round != 0) mix_columns(st, kInvMix);
  }
  store(st, out, p);
  wipe(st, sizeof st);
}

// The table path, for the row placement the envelopes use. The state is four 32-bit column
// words, row 0 in the top byte; with the rows placement column c of a block (or a round key)
// holds its bytes c, c + 4, c + 8, c + 12. One round is then four lookups per column in tables
// that combine SubBytes with MixColumns (or their inverses), as in the usual fast AES; the
// decryption uses the equivalent inverse cipher, its middle round keys put through
// InvMixColumns. The results equal the textbook rounds above, which the tests hold it against.
struct Tables {
  uint32_t te[4][256];
  uint32_t td[4][256];
};

uint32_t rotr8(uint32_t w, int times) {
  for (int i = 0; i < times; ++i) w = (w >> 8) | (w << 24);
  return w;
}

Tables make_tables() {
  Tables t{};
  const SBoxes& sb = sboxes();
  const Products& x = products();
  for (int i = 0; i < 256; ++i) {
    const uint8_t f = sb.fwd[i], v = sb.inv[i];
    const uint32_t e = static_cast<uint32_t>(x.by[2][f]) << 24 | static_cast<uint32_t>(f) << 16 |
                       static_cast<uint32_t>(f) << 8 | x.by[3][f];
    const uint32_t d = static_cast<uint32_t>(x.by[14][v]) << 24 |
                       static_cast<uint32_t>(x.by[9][v]) << 16 |
                       static_cast<uint32_t>(x.by[13][v]) << 8 | x.by[11][v];
    for (int k = 0; k < 4; ++k) {
      t.te[k][i] = rotr8(e, k);
      t.td[k][i] = rotr8(d, k);
    }
  }
  return t;
}

const Tables& tables() {
  static const Tables t = make_tables();
  return t;
}

uint32_t column(const uint8_t* b, int c) {  // rows placement
  return static_cast<uint32_t>(b[c]) << 24 | static_cast<uint32_t>(b[c + 4]) << 16 |
         static_cast<uint32_t>(b[c + 8]) << 8 | b[c + 12];
}

void put_column(uint8_t* b, int c, uint32_t w) {  // rows placement
  b[c] = static_cast<uint8_t>(w >> 24);
  b[c + 4] = static_cast<uint8_t>(w >> 16);
  b[c + 8] = static_cast<uint8_t>(w >> 8);
  b[c + 12] = static_cast<uint8_t>(w);
}

uint8_t byte_of(uint32_t w, int k) { return static_cast<uint8_t>(w >> (24 - 8 * k)); }

// Round keys as column words: 11 rounds of 4, for encryption or for the inverse cipher.
struct WordKeys {
  uint32_t w[44];
};

void word_keys(const uint8_t key[16], bool decrypt, WordKeys* out) {
  uint8_t rk[11][16];
  expand_key(key, rk);
  for (int r = 0; r < 11; ++r) {
    for (int c = 0; c < 4; ++c) out->w[4 * r + c] = column(rk[decrypt ? 10 - r : r], c);
  }
  wipe(rk, sizeof rk);
  if (!decrypt) return;
  const Tables& t = tables();
  const uint8_t* s = sboxes().fwd;
  for (int i = 4; i < 40; ++i) {
    const uint32_t w = out->w[i];
    out->w[i] = t.td[0][s[byte_of(w, 0)]] ^ t.td[1][s[byte_of(w, 1)]] ^ t.td[2][s[byte_of(w, 2)]] ^
                t.td[3][s[byte_of(w, 3)]];
  }
}

void fast_encrypt(const WordKeys& k, const uint8_t* b, uint8_t* out) {
  const Tables& t = tables();
  const uint8_t* sb = sboxes().fwd;
  uint32_t s0 = column(b, 0) ^ k.w[0], s1 = column(b, 1) ^ k.w[1];
  uint32_t s2 = column(b, 2) ^ k.w[2], s3 = column(b, 3) ^ k.w[3];
  for (int r = 1; r < 10; ++r) {
    const uint32_t* w = k.w + 4 * r;
    const uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xff] ^ t.te[2][(s2 >> 8) & 0xff] ^
                        t.te[3][s3 & 0xff] ^ w[0];
    const uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xff] ^ t.te[2][(s3 >> 8) & 0xff] ^
                        t.te[3][s0 & 0xff] ^ w[1];
    const uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xff] ^ t.te[2][(s0 >> 8) & 0xff] ^
                        t.te[3][s1 & 0xff] ^ w[2];
    const uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xff] ^ t.te[2][(s1 >> 8) & 0xff] ^
                        t.te[3][s2 & 0xff] ^ w[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint32_t st[4] = {s0, s1, s2, s3};
  for (int c = 0; c < 4; ++c) {
    const uint32_t v = static_cast<uint32_t>(sb[st[c] >> 24]) << 24 |
                       static_cast<uint32_t>(sb[(st[(c + 1) % 4] >> 16) & 0xff]) << 16 |
                       static_cast<uint32_t>(sb[(st[(c + 2) % 4] >> 8) & 0xff]) << 8 |
                       sb[st[(c + 3) % 4] & 0xff];
    put_column(out, c, v ^ k.w[40 + c]);
  }
}

void fast_decrypt(const WordKeys& k, const uint8_t* b, uint8_t* out) {
  const Tables& t = tables();
  const uint8_t* ib = sboxes().inv;
  uint32_t s0 = column(b, 0) ^ k.w[0], s1 = column(b, 1) ^ k.w[1];
  uint32_t s2 = column(b, 2) ^ k.w[2], s3 = column(b, 3) ^ k.w[3];
  for (int r = 1; r < 10; ++r) {
    const uint32_t* w = k.w + 4 * r;
    const uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xff] ^ t.td[2][(s2 >> 8) & 0xff] ^
                        t.td[3][s1 & 0xff] ^ w[0];
    const uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xff] ^ t.td[2][(s3 >> 8) & 0xff] ^
                        t.td[3][s2 & 0xff] ^ w[1];
    const uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xff] ^ t.td[2][(s0 >> 8) & 0xff] ^
                        t.td[3][s3 & 0xff] ^ w[2];
    const uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xff] ^ t.td[2][(s1 >> 8) & 0xff] ^
                        t.td[3][s0 & 0xff] ^ w[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint32_t st[4] = {s0, s1, s2, s3};
  for (int c = 0; c < 4; ++c) {
    const uint32_t v = static_cast<uint32_t>(ib[st[c] >> 24]) << 24 |
                       static_cast<uint32_t>(ib[(st[(c + 3) % 4] >> 16) & 0xff]) << 16 |
                       static_cast<uint32_t>(ib[(st[(c + 2) % 4] >> 8) & 0xff]) << 8 |
                       ib[st[(c + 1) % 4] & 0xff];
    put_column(out, c, v ^ k.w[40 + c]);
  }
}

// Runs the table path over every whole block of in, into out (which may be in), the key
// expanded once.
void table_ecb(bool decrypt, const Key16& key, const uint8_t* in, uint8_t* out, size_t size) {
  WordKeys k;
  word_keys(key.data(), decrypt, &k);
  for (size_t off = 0; off + 16 <= size; off += 16) {
    decrypt ? fast_decrypt(k, in + off, out + off) : fast_encrypt(k, in + off, out + off);
  }
  wipe(&k, sizeof k);
}

#if TALVEX_PEER_AESNI
// The processor's AES instructions. They take the state in column placement, which is the
// transpose of the rows placement: one byte shuffle turns a block (and each round key) from
// one into the other, so the envelope's cipher is the transposed standard cipher with
// transposed round keys. Decryption is the equivalent inverse cipher (AESIMC on the middle
// round keys). Four blocks at a time keep the instructions' latency covered.
#define TALVEX_PEER_NI __attribute__((target("aes,ssse3")))

// A block at p, turned from rows to column placement by t, and the way back.
TALVEX_PEER_NI inline __m128i ni_load(const uint8_t* p, __m128i t) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), t);
}
TALVEX_PEER_NI inline void ni_store(uint8_t* p, __m128i x, __m128i t) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(x, t));
}

TALVEX_PEER_NI void ni_ecb(bool decrypt, const Key16& key, const uint8_t* in, uint8_t* out,
                           size_t size) {
  const __m128i t = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  uint8_t rk[11][16];
  expand_key(key.data(), rk);
  __m128i k[11];
  for (int r = 0; r < 11; ++r) k[r] = ni_load(rk[r], t);
  wipe(rk, sizeof rk);
  if (decrypt) {
    __m128i d[11];
    d[0] = k[10];
    for (int r = 1; r < 10; ++r) d[r] = _mm_aesimc_si128(k[10 - r]);
    d[10] = k[0];
    for (int r = 0; r < 11; ++r) k[r] = d[r];
    wipe(d, sizeof d);
  }
  size_t off = 0;
  for (; off + 64 <= size; off += 64) {
    __m128i x0 = _mm_xor_si128(ni_load(in + off, t), k[0]);
    __m128i x1 = _mm_xor_si128(ni_load(in + off + 16, t), k[0]);
    __m128i x2 = _mm_xor_si128(ni_load(in + off + 32, t), k[0]);
    __m128i x3 = _mm_xor_si128(ni_load(in + off + 48, t), k[0]);
    for (int r = 1; r < 10; ++r) {
      if (decrypt) {
        x0 = _mm_aesdec_si128(x0, k[r]), x1 = _mm_aesdec_si128(x1, k[r]);
        x2 = _mm_aesdec_si128(x2, k[r]), x3 = _mm_aesdec_si128(x3, k[r]);
      } else {
        x0 = _mm_aesenc_si128(x0, k[r]), x1 = _mm_aesenc_si128(x1, k[r]);
        x2 = _mm_aesenc_si128(x2, k[r]), x3 = _mm_aesenc_si128(x3, k[r]);
      }
    }
    if (decrypt) {
      x0 = _mm_aesdeclast_si128(x0, k[10]), x1 = _mm_aesdeclast_si128(x1, k[10]);
      x2 = _mm_aesdeclast_si128(x2, k[10]), x3 = _mm_aesdeclast_si128(x3, k[10]);
    } else {
      x0 = _mm_aesenclast_si128(x0, k[10]), x1 = _mm_aesenclast_si128(x1, k[10]);
      x2 = _mm_aesenclast_si128(x2, k[10]), x3 = _mm_aesenclast_si128(x3, k[10]);
    }
    ni_store(out + off, x0, t), ni_store(out + off + 16, x1, t);
    ni_store(out + off + 32, x2, t), ni_store(out + off + 48, x3, t);
  }
  for (; off + 16 <= size; off += 16) {
    __m128i x = _mm_xor_si128(ni_load(in + off, t), k[0]);
    for (int r = 1; r < 10; ++r)
      x = decrypt ? _mm_aesdec_si128(x, k[r]) : _mm_aesenc_si128(x, k[r]);
    ni_store(out + off, decrypt ? _mm_aesdeclast_si128(x, k[10]) : _mm_aesenclast_si128(x, k[10]),
             t);
  }
  wipe(k, sizeof k);
}

bool cpu_has_aesni() {
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// The envelopes' ECB: the processor's AES instructions where there are any, else the tables.
void fast_ecb(bool decrypt, const Key16& key, const uint8_t* in, uint8_t* out, size_t size) {
#if TALVEX_PEER_AESNI
  if (cpu_has_aesni()) return ni_ecb(decrypt, key, in, out, size);
#endif
  table_ecb(decrypt, key, in, out, size);
}

// Runs one of the above over every whole block of data, the key placed once.
void ecb(void (*op)(const RoundKeys&, const uint8_t*, uint8_t*, Placement), const uint8_t key[16],
         uint8_t* data, size_t size, Placement p) {
  RoundKeys rk;
  place_round_keys(key, p, &rk);
  for (size_t off = 0; off + 16 <= size; off += 16) op(rk, data + off, data + off, p);
  wipe(&rk, sizeof rk);
}

}  // namespace

void aes_encrypt_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16], Placement p) {
  uint8_t block[16];
  std::copy(in, in + 16, block);
  ecb(encrypt_with, key, block, 16, p);
  std::copy(block, block + 16, out);
  wipe(block, sizeof block);
}

void aes_decrypt_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16], Placement p) {
  uint8_t block[16];
  std::copy(in, in + 16, block);
  ecb(decrypt_with, key, block, 16, p);
  std::copy(block, block + 16, out);
  wipe(block, sizeof block);
}

void aes_ecb_encrypt(const Key16& key, uint8_t* data, size_t size) {
  fast_ecb(false, key, data, data, size);
}

void aes_ecb_decrypt(const Key16& key, uint8_t* data, size_t size) {
  fast_ecb(true, key, data, data, size);
}

void aes_ecb_decrypt(const Key16& key, const uint8_t* in, uint8_t* out, size_t size) {
  fast_ecb(true, key, in, out, size);
}

namespace detail {

bool aes_path_available(AesPath path) {
#if TALVEX_PEER_AESNI
  if (path == AesPath::kAesNi) return cpu_has_aesni();
#endif
  return path == AesPath::kTable;
}

void aes_ecb_on(AesPath path, bool decrypt, const Key16& key, const uint8_t* in, uint8_t* out,
                size_t size) {
#if TALVEX_PEER_AESNI
  if (path == AesPath::kAesNi && cpu_has_aesni()) return ni_ecb(decrypt, key, in, out, size);
#endif
  table_ecb(decrypt, key, in, out, size);
}

}  // namespace detail

namespace {

// CRC-32 (the reflected polynomial 0xEDB88320, as zlib and PNG use it) by four tables: table 0
// takes one byte, tables 1 to 3 the bytes that follow, so that one lane advances four bytes
// with four lookups.
struct CrcTables {
  uint32_t t[4][256];
};

CrcTables make_crc_tables() {
  CrcTables c{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t r = n;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    c.t[0][n] = r;
  }
  for (int j = 1; j < 4; ++j) {
    for (uint32_t n = 0; n < 256; ++n) {
      c.t[j][n] = (c.t[j - 1][n] >> 8) ^ c.t[0][c.t[j - 1][n] & 0xff];
    }
  }
  return c;
}

const CrcTables& crc_tables() {
  static const CrcTables c = make_crc_tables();
  return c;
}

}  // namespace

std::array<uint32_t, 4> crc_lanes(const uint8_t* data, size_t size) {
  const CrcTables& c = crc_tables();
  uint32_t crc[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  size_t i = 0;
  // Sixteen bytes at a time: four of each lane, gathered into one little-endian word.
  for (; i + 16 <= size; i += 16) {
    for (int k = 0; k < 4; ++k) {
      const uint8_t* p = data + i + k;
      const uint32_t w =
          crc[k] ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[4]) << 8 |
                    static_cast<uint32_t>(p[8]) << 16 | static_cast<uint32_t>(p[12]) << 24);
      crc[k] =
          c.t[3][w & 0xff] ^ c.t[2][(w >> 8) & 0xff] ^ c.t[1][(w >> 16) & 0xff] ^ c.t[0][w >> 24];
    }
  }
  for (; i < size; ++i) {
    uint32_t& r = crc[i % 4];
    r = c.t[0][(r ^ data[i]) & 0xff] ^ (r >> 8);
  }
  std::array<uint32_t, 4> lanes{};
  for (size_t k = 0; k < 4; ++k) lanes[k] = k < size ? ~crc[k] : 0;
  return lanes;
}

Key16 wrap_key_v1(const Deployment& d) {
  Key16 key{};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t p = (i * d.v1_multiplier) >> (i % 4);
    key[i] = static_cast<uint8_t>(~i ^ (p * (i + d.v1_offset)));
  }
  return key;
}

Key16 wrap_key_v2(const Deployment& d) {
  uint8_t seed[16];
  uint32_t r = d.v2_start & 0xFF;
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t q = (i * d.v2_multiplier) >> (i % 8);
    seed[i] = static_cast<uint8_t>(((16 - i) * q) ^ r);
    r = (r - d.v2_step) & 0xFF;
  }
  std::array<uint32_t, 4> lanes = crc_lanes(seed, sizeof seed);
  Key16 key{};
  for (int k = 0; k < 4; ++k) store_le(key.data() + 4 * k, lanes[k]);
  wipe(seed, sizeof seed);
  wipe(lanes.data(), sizeof lanes);
  return key;
}

bool random_bytes(uint8_t* out, size_t n) {
  while (n > 0) {
    int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return true;
}

std::string to_hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[data[i] >> 4];
    s[2 * i + 1] = kDigits[data[i] & 15];
  }
  return s;
}

bool from_hex(const std::string& text, Bytes* out) {
  Bytes b;
  b.reserve(text.size() / 2);
  int high = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9') {
      v = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      v = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      v = ch - 'A' + 10;
    } else if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
      continue;
    } else {
      return false;
    }
    if (high < 0) {
      high = v;
    } else {
      b.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return false;
  *out = std::move(b);
  return true;
}

}  // namespace peer
