// Byte-order helpers. Every multi-byte word of a buffer is read and written through these, never
// through a cast byte pointer, so the code is free of alignment and aliasing assumptions on every
// target; compilers turn them into single loads and stores where the target allows.
#ifndef TALVEX_COMMON_BYTES_H
#define TALVEX_COMMON_BYTES_H

#include <stddef.h>
#include <stdint.h>

namespace talvex {

// Reads the 32-bit little-endian word at p (any alignment). On a little-endian target the four
// bytes are copied into the word as they stand: a fixed-size __builtin_memcpy is always expanded
// inline, to one load where the target allows unaligned words, and compilers do not always merge
// byte loads (or, worse, they merge several words into one wide value built byte by byte).
static inline uint32_t load32le(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
#else
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
#endif
}

// Writes v as a 32-bit little-endian word at p (any alignment).
static inline void store32le(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  __builtin_memcpy(p, &v, sizeof v);
#else
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
#endif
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
static inline bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// Overwrites n bytes at p with zero in a way the compiler cannot remove as a dead store.
// Used on every block that held keys or plaintext before it is released or goes out of scope.
void wipe(void* p, size_t n);

}  // namespace talvex

#endif
