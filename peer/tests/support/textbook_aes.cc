// The textbook AES-128: a 4x4 byte state, SubBytes, ShiftRows, MixColumns and AddRoundKey, the
// straightforward inverse cipher and the word-wise key expansion, written from the description
// alone. Only the mapping between the 16 bytes of a block (or of a round key) and the cells of
// the state is a parameter. It is slow and not constant-time: an independent oracle for the
// block cipher the envelopes use, never on their path.
#include "peer/tests/support/textbook_aes.h"

#include <algorithm>

#include "peer/internal.h"

namespace peer_test {
namespace {

using peer::detail::wipe;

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

}  // namespace

namespace {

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

}  // namespace peer_test
