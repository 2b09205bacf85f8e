#include "common/bytes.h"

namespace talvex {

// Plain word stores, then a barrier that tells the compiler the memory at p is read: the
// stores cannot be dropped as dead (the pattern of the kernel's memzero_explicit), and unlike
// volatile byte stores they run at the speed of a fill. The loop must stay a loop: below the
// bridge the library calls nothing but malloc and free, so GCC may not make it a memset call.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void wipe(void* p, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  size_t i = 0;
  // Sixteen words an iteration, then four: the envelopes wipe the AES round-key areas, two of
  // 176 bytes, on every call.
  for (; n - i >= 64; i += 64) {
    for (size_t k = 0; k < 64; k += 4) store32le(b + i + k, 0);
  }
  for (; n - i >= 16; i += 16) {
    store32le(b + i, 0);
    store32le(b + i + 4, 0);
    store32le(b + i + 8, 0);
    store32le(b + i + 12, 0);
  }
  for (; n - i >= 4; i += 4) store32le(b + i, 0);
  for (; i < n; ++i) b[i] = 0;
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace talvex
