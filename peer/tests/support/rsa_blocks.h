// RSA envelopes for the peer to open, made from a chosen type 2 block: one kind of block for each
// way the opening refuses one, and one that opens. The envelope's first 128 bytes are the block
// under the public operation of the sealing modulus, so that the holder of the sealing private key
// decrypts exactly that block; the bytes past the RSA block (longer envelopes) are random. Needs
// libcrypto and the standard library only, so that the timing check builds its envelopes with it
// beside the C library.
#ifndef TALVEX_PEER_TESTS_SUPPORT_RSA_BLOCKS_H
#define TALVEX_PEER_TESTS_SUPPORT_RSA_BLOCKS_H

#include <openssl/bn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace peer_test {

enum class BlockKind {
  kOpens,         // well formed, a length that fits, zero padding (garbage payload)
  kFirstByte,     // byte 0 not zero
  kTypeByte,      // byte 1 not 2
  kSeparatorAt2,  // the first zero byte after the type at 2, 10, 12, 64; none in 2..126
  kSeparatorAt10,
  kSeparatorAt12,
  kSeparatorAt64,
  kNoSeparator,
  kLengthOutOfRange,  // well formed; a length word no payload of this envelope size has
  kPaddingNotZero,    // well formed, a length that fits; the padding decrypts to garbage
};

struct BlockKindName {
  BlockKind kind;
  const char* name;
};
inline constexpr BlockKindName kBlockKinds[] = {
    {BlockKind::kOpens, "opens"},
    {BlockKind::kFirstByte, "first byte"},
    {BlockKind::kTypeByte, "type byte"},
    {BlockKind::kSeparatorAt2, "separator at 2"},
    {BlockKind::kSeparatorAt10, "separator at 10"},
    {BlockKind::kSeparatorAt12, "separator at 12"},
    {BlockKind::kSeparatorAt64, "separator at 64"},
    {BlockKind::kNoSeparator, "no separator"},
    {BlockKind::kLengthOutOfRange, "length out of range"},
    {BlockKind::kPaddingNotZero, "padding not zero"},
};

// A byte other than 0.
inline uint8_t nonzero_byte(std::mt19937_64& rng) { return static_cast<uint8_t>(1 + rng() % 255); }

// The payload lengths an envelope of size bytes (128, or 32 plus a multiple of 16 above it)
// carries: [*first, *first + *count).
inline void payload_lengths(size_t size, uint32_t* first, uint32_t* count) {
  if (size == 128) {
    *first = 1;
    *count = 96;
  } else {
    *first = static_cast<uint32_t>(size - 47);
    *count = 16;
  }
}

// A fresh block of the given kind for an envelope of size bytes, and the bytes past the RSA
// block (size - 128), in *rest.
inline std::vector<uint8_t> make_block(BlockKind kind, size_t size, std::mt19937_64& rng,
                                       std::vector<uint8_t>* rest) {
  std::vector<uint8_t> b(128);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  b[0] = 0;
  b[1] = 2;
  for (size_t i = 2; i < 11; ++i) b[i] = nonzero_byte(rng);
  b[11] = 0;
  rest->resize(size - 128);
  for (auto& x : *rest) x = static_cast<uint8_t>(rng());
  uint32_t first = 0, count = 0;
  payload_lengths(size, &first, &count);
  // n: a length that fits; `padding` of the region's bytes after it (R - 32 - n) must be zero.
  auto set_length = [&](uint32_t n) {
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(n >> (8 * i));
  };
  // The payload region's bytes after the payload's blocks (a 128-byte envelope's are plain
  // bytes of the block, not ciphertext) zero, so that only the last block's decryption decides.
  auto clear_after_blocks = [&](uint32_t n) {
    if (size == 128) std::fill(b.begin() + 32 + (n + 15) / 16 * 16, b.end(), 0);
  };
  auto first_zero_at = [&](size_t at) {
    for (size_t i = 2; i < 127; ++i) b[i] = i == at ? 0 : nonzero_byte(rng);
  };
  switch (kind) {
    case BlockKind::kOpens: {
      // A payload that fills its last block: no padding to decrypt, so any ciphertext opens.
      const uint32_t n = size == 128 ? 16 * static_cast<uint32_t>(1 + rng() % 6)
                                     : static_cast<uint32_t>(size - 32);
      set_length(n);
      clear_after_blocks(n);
      break;
    }
    case BlockKind::kFirstByte:
      // Below every 1024-bit modulus, whose first byte is at least 0x80.
      b[0] = static_cast<uint8_t>(1 + rng() % 0x7f);
      break;
    case BlockKind::kTypeByte:
      do {
        b[1] = static_cast<uint8_t>(rng());
      } while (b[1] == 2);
      break;
    case BlockKind::kSeparatorAt2:
      first_zero_at(2);
      break;
    case BlockKind::kSeparatorAt10:
      first_zero_at(10);
      break;
    case BlockKind::kSeparatorAt12:
      first_zero_at(12);
      break;
    case BlockKind::kSeparatorAt64:
      first_zero_at(64);
      break;
    case BlockKind::kNoSeparator:
      first_zero_at(0);
      break;
    case BlockKind::kLengthOutOfRange: {
      uint32_t n;
      do {
        n = static_cast<uint32_t>(rng() >> (rng() % 32));
      } while (n - first < count);
      set_length(n);
      break;
    }
    case BlockKind::kPaddingNotZero: {
      // 8 to 15 padding bytes in the last block: random ciphertext leaves them all zero with a
      // chance of at most 2^-64.
      const uint32_t n = first + count - 1 - static_cast<uint32_t>(8 + rng() % 8);
      set_length(n);
      clear_after_blocks(n);
      break;
    }
  }
  return b;
}

// The sealing modulus's public operation, x^65537 mod n, with its numbers made once.
class PublicOp {
 public:
  explicit PublicOp(const uint8_t modulus[128])
      : n_(BN_bin2bn(modulus, 128, nullptr)),
        e_(BN_new()),
        x_(BN_new()),
        y_(BN_new()),
        ctx_(BN_CTX_new()) {
    BN_set_word(e_, 65537);
  }
  ~PublicOp() {
    BN_free(n_), BN_free(e_), BN_free(x_), BN_free(y_);
    BN_CTX_free(ctx_);
  }
  PublicOp(const PublicOp&) = delete;
  PublicOp& operator=(const PublicOp&) = delete;

  // The 128 bytes at out; false if block is not below the modulus or OpenSSL fails.
  bool apply(const uint8_t block[128], uint8_t out[128]) {
    return n_ && e_ && x_ && y_ && ctx_ && BN_bin2bn(block, 128, x_) && BN_cmp(x_, n_) < 0 &&
           BN_mod_exp(y_, x_, e_, n_, ctx_) && BN_bn2binpad(y_, out, 128) == 128;
  }

  // The envelope of size bytes whose RSA block decrypts to block, followed by rest; empty on
  // failure.
  std::vector<uint8_t> envelope(const std::vector<uint8_t>& block,
                                const std::vector<uint8_t>& rest) {
    std::vector<uint8_t> e(128);
    if (!apply(block.data(), e.data())) return {};
    e.insert(e.end(), rest.begin(), rest.end());
    return e;
  }

 private:
  BIGNUM *n_, *e_, *x_, *y_;
  BN_CTX* ctx_;
};

}  // namespace peer_test

#endif
