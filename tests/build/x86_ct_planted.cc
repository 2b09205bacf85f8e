// A fault planted for the x86-64 constant-time check (tests/build/check_arm_ct.py
// --planted-object): a lookup as the 256-bit files must never hold one, branching on a data byte
// and reading a table at another. Built with the flags of those files (tests/build/CMakeLists.txt);
// the check must report both instructions.
#include <stdint.h>

extern "C" void talvex_planted_note(void);

namespace talvex {

void wide_planted(const uint8_t* table, const uint8_t* in, uint8_t* out);

void wide_planted(const uint8_t* table, const uint8_t* in, uint8_t* out) {
  if (in[0] == 42u) talvex_planted_note();
  out[0] = table[in[1] & 63u];
}

}  // namespace talvex
