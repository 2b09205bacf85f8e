// Block cipher, CRC lanes, wrapping keys and small helpers.
//
// The block cipher and the four-lane CRC are the library's primitives (GB02, GB03, GE02), the
// same code the devices run, with its instruction paths chosen at run time. The cipher writes its
// round keys into its work area, so every operation holds one of its own (detail::Cipher): one of
// a set kept for reuse, taken and given back with one atomic operation each (no lock, and no
// thread storage, whose every access from a shared library can cost more than a whole 16-byte
// envelope), or, when all are taken, one on its stack. The round keys are wiped when it is given
// back. The tables in each are copied once from the process's one set; they and the CRC table
// are written once and then only read.
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "aes/aes_internal.h"
#include "crc/crc.h"
#include "crc/crc_internal.h"
#include "peer/cipher.h"
#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {
namespace detail {
namespace {

const AesContext& cipher_tables() {
  static const AesContext tables = [] {
    AesContext c;
    GB01(&c);
    return c;
  }();
  return tables;
}

// The span of one call of the cipher: a multiple of 16 that a 32-bit length holds.
constexpr size_t kChunk = size_t{1} << 30;

// The kept work areas, each on cache lines of its own. state: kNew (tables not yet copied in),
// kTaken, kFree (tables there, round keys wiped).
enum : uint8_t { kNew = 0, kTaken = 1, kFree = 2 };
struct alignas(64) Kept {
  std::atomic<uint8_t> state{kNew};
  AesContext ctx;
};
constexpr size_t kKept = 64;
Kept g_kept[kKept];

// Where a thread starts looking: a hash of its stack address, so that threads start apart and
// one thread finds the area it gave back.
size_t first_slot(const void* stack) {
  const uint64_t a = reinterpret_cast<uintptr_t>(stack) >> 12;
  return static_cast<size_t>((a * 0x9E3779B97F4A7C15ull) >> 58) % kKept;
}

}  // namespace

Cipher::Cipher() {
  const size_t first = first_slot(this);
  for (size_t i = 0; i < kKept; ++i) {
    Kept& k = g_kept[(first + i) % kKept];
    uint8_t seen = k.state.load(std::memory_order_relaxed);
    if (seen == kTaken ||
        !k.state.compare_exchange_strong(seen, kTaken, std::memory_order_acquire)) {
      continue;
    }
    if (seen == kNew) std::memcpy(&k.ctx, &cipher_tables(), sizeof k.ctx);
    ctx_ = &k.ctx;
    kept_ = &k.state;
    return;
  }
  std::memcpy(&own_, &cipher_tables(), sizeof own_);
  ctx_ = &own_;
}

// Zeroes n round-key slots one 16-byte store each: as one memset of 176 bytes the compiler
// makes it a string instruction (rep stos), whose start-up cost a 16-byte opening about 6 ns
// each time here.
inline void wipe_slots(uint8_t (*slots)[16], size_t n) {
  for (size_t i = 0; i < n; ++i) wipe(slots[i], 16);
}

Cipher::~Cipher() {
  // GB08 writes slots 0 to 10 of both round-key areas.
  wipe_slots(ctx_->encRoundKeys, 11);
  wipe_slots(ctx_->decRoundKeys, 11);
  if (kept_) kept_->store(kFree, std::memory_order_release);
}

// Out of place, the cipher reads in and writes out itself: no copy first, whose speed depends on
// how the two buffers lie against each other.
void Cipher::run(bool decrypt, const Key16& key, const uint8_t* in, uint8_t* out, size_t size) {
  size -= size % 16;
  for (size_t off = 0; off < size; off += kChunk) {
    const uint32_t n = static_cast<uint32_t>(std::min(kChunk, size - off));
    if (decrypt) {
      talvex::aes_ecb_decrypt(ctx_, out + off, in + off, n, key.data());
    } else {
      talvex::aes_ecb_encrypt(ctx_, out + off, in + off, n, key.data());
    }
  }
}

static_assert(sizeof(FixedKeyArea::bytes) >= sizeof(AesContext) &&
                  alignof(FixedKeyArea) >= alignof(AesContext),
              "a FixedKeyArea holds an AesContext");

void Cipher::decrypt_more(const uint8_t* in, uint8_t* out, size_t size) {
  size -= size % 16;
  for (size_t off = 0; off < size; off += kChunk) {
    const uint32_t n = static_cast<uint32_t>(std::min(kChunk, size - off));
    talvex::aes_ecb_decrypt_keyed(ctx_, out + off, in + off, n);
  }
}

void CrcPieces::add(const uint8_t* data, size_t size) {
  if (size > 0) talvex::crc_lanes_update(data, static_cast<uint32_t>(size), state_);
}

std::array<uint32_t, 4> CrcPieces::lanes() const {
  return {~state_[0], ~state_[1], ~state_[2], ~state_[3]};
}

CrcPieces::~CrcPieces() { wipe(state_, sizeof state_); }

void expand_fixed(const Key16& key, FixedKeyArea* out) {
  AesContext* ctx = new (out->bytes) AesContext;
  std::memcpy(ctx, &cipher_tables(), sizeof *ctx);
  GB08(ctx, key.data());
}

void decrypt_fixed(const FixedKeyArea& expanded, const uint8_t* in, uint8_t* out, size_t size) {
  const AesContext* ctx = std::launder(reinterpret_cast<const AesContext*>(expanded.bytes));
  size -= size % 16;
  for (size_t off = 0; off < size; off += kChunk) {
    const uint32_t n = static_cast<uint32_t>(std::min(kChunk, size - off));
    talvex::aes_ecb_decrypt_keyed(ctx, out + off, in + off, n);
  }
}

}  // namespace detail

namespace {

using detail::store_le;
using detail::wipe;

struct CrcTable {
  uint32_t words[256];
};

const uint32_t* crc_table() {
  static const CrcTable table = [] {
    CrcTable t;
    GE01(t.words);
    return t;
  }();
  return table.words;
}

}  // namespace

void aes_ecb_encrypt(const Key16& key, uint8_t* data, size_t size) {
  detail::Cipher().encrypt(key, data, size);
}

void aes_ecb_decrypt(const Key16& key, uint8_t* data, size_t size) {
  detail::Cipher().decrypt(key, data, data, size);
}

void aes_ecb_decrypt(const Key16& key, const uint8_t* in, uint8_t* out, size_t size) {
  detail::Cipher().decrypt(key, in, out, size);
}

std::array<uint32_t, 4> crc_lanes(const uint8_t* data, size_t size) {
  std::array<uint32_t, 4> lanes{};
  if (size > 0) GE02(data, static_cast<uint32_t>(size), lanes.data(), crc_table());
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
