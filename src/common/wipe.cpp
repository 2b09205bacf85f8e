#include "common/bytes.h"

namespace talvex {

void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
  // Keeps the stores ordered before whatever the caller does next (free, return).
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace talvex
