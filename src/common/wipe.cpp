#include "common/bytes.h"

namespace talvex {

void wipe(void* p, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
  // The empty asm takes p and clobbers memory: to the compiler the zeroed bytes may be read
  // after this point, so the stores above cannot be dropped as dead, even just before a free.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace talvex
