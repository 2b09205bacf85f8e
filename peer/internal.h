// Small helpers shared by the peer's source files.
#ifndef TALVEX_PEER_INTERNAL_H
#define TALVEX_PEER_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace peer {
namespace detail {

// The little-endian 32-bit word at p.
inline uint32_t load_le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Stores v at p as a little-endian 32-bit word.
inline void store_le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Clears n bytes at p in a way the compiler keeps.
inline void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace detail
}  // namespace peer

#endif
