// A fault planted for the ARM constant-time check (tests/build/check_arm_ct.sh): the codec's
// symbol lookup as it must never be written, branching on the value and reading the alphabet at
// it. Compiled as the library is, alone; the check must fail on both instructions.
#include <stdint.h>

extern "C" void talvex_planted_note(void);

namespace talvex {

uint32_t b64_symbol(const uint8_t* alphabet, uint32_t v) {
  if (v == 42u) talvex_planted_note();
  return alphabet[v & 63u];
}

}  // namespace talvex
