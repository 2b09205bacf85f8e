// Byte-order helpers. Every multi-byte word of a buffer is read and written through these, never
// through a cast byte pointer, so the code is free of alignment and aliasing assumptions on every
// target; compilers turn them into single loads and stores where the target allows.
#ifndef TALVEX_COMMON_BYTES_H
#define TALVEX_COMMON_BYTES_H

#include <stddef.h>
#include <stdint.h>

namespace talvex {

// Reads the 32-bit little-endian word at p (any alignment).
static inline uint32_t load32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes v as a 32-bit little-endian word at p (any alignment).
static inline void store32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Rotates left by k bits; k is taken modulo 32, and a rotation by 0 shifts nothing.
static inline uint32_t rotl32(uint32_t v, unsigned k) {
  k &= 31u;
  return k == 0 ? v : (v << k) | (v >> (32u - k));
}

// Rotates right by k bits; k is taken modulo 32.
static inline uint32_t rotr32(uint32_t v, unsigned k) {
  k &= 31u;
  return k == 0 ? v : (v >> k) | (v << (32u - k));
}

// True if p is a multiple of 4 as an unsigned address.
static inline bool aligned4(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

// Overwrites n bytes at p with zero in a way the compiler cannot remove as a dead store.
// Used on every block that held keys or plaintext before it is released or goes out of scope.
void wipe(void* p, size_t n);

}  // namespace talvex

#endif
