// The block cipher of the envelopes: the library's row-wise AES-128 (src/aes), with its
// instruction paths, through a work area per operation.
#ifndef TALVEX_PEER_CIPHER_H
#define TALVEX_PEER_CIPHER_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "aes/aes.h"
#include "peer/peer.h"

namespace peer {
namespace detail {

// A work area of the block cipher for one operation: one of a kept set, or its own (primitives.cc),
// the process's tables in it, and the round keys each call writes wiped when it goes. One thread
// at a time.
class Cipher {
 public:
  Cipher();
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Row-placement ECB over the whole blocks of size bytes, from in to out (equal, or not
  // overlapping).
  void encrypt(const std::array<uint8_t, 16>& key, uint8_t* data, size_t size) {
    run(false, key, data, data, size);
  }
  void decrypt(const std::array<uint8_t, 16>& key, const uint8_t* in, uint8_t* out, size_t size) {
    run(true, key, in, out, size);
  }
  // More of the same: decryption under the key of the last call, whose round keys are still in
  // the work area.
  void decrypt_more(const uint8_t* in, uint8_t* out, size_t size);

 private:
  void run(bool decrypt, const std::array<uint8_t, 16>& key, const uint8_t* in, uint8_t* out,
           size_t size);
  AesContext* ctx_ = nullptr;
  std::atomic<uint8_t>* kept_ = nullptr;  // the kept area's state, when ctx_ is one of them
  AesContext own_;                        // used only when every kept area is taken
};

// A fixed key's work area: the process's tables and the key's round keys, for decrypt_fixed.
void expand_fixed(const std::array<uint8_t, 16>& key, FixedKeyArea* out);
// Row-placement ECB decryption of the whole blocks of size bytes from in to out (equal, or not
// overlapping) under a work area expand_fixed made, which it only reads.
void decrypt_fixed(const FixedKeyArea& expanded, const uint8_t* in, uint8_t* out, size_t size);

// The four CRC lanes of a message given in pieces (crc_lanes of the whole), each piece but the
// last a multiple of 4 bytes.
class CrcPieces {
 public:
  void add(const uint8_t* data, size_t size);
  std::array<uint32_t, 4> lanes() const;
  ~CrcPieces();

 private:
  uint32_t state_[4] = {~0u, ~0u, ~0u, ~0u};
};

}  // namespace detail
}  // namespace peer

#endif
