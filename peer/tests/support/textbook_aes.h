// The textbook AES-128, written from the description alone: an independent oracle for the block
// cipher the envelopes use (the library's), beside the Python reference. Slow, not constant-time,
// for tests only.
#ifndef TALVEX_PEER_TESTS_SUPPORT_TEXTBOOK_AES_H
#define TALVEX_PEER_TESTS_SUPPORT_TEXTBOOK_AES_H

#include <cstdint>

namespace peer_test {

// How block and round-key bytes sit on the state: kColumns is FIPS-197 (byte i at row i mod 4,
// column i div 4); kRows puts byte 4i + j at row i, column j, as the devices do.
enum class Placement { kColumns, kRows };

// One block under key, in the given placement. out may equal in.
void aes_encrypt_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16],
                       Placement placement);
void aes_decrypt_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16],
                       Placement placement);

}  // namespace peer_test

#endif
