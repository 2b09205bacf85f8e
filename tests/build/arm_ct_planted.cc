// A fault planted for the ARM constant-time check (tests/build/check_arm_ct.py --planted): the
// codec's group encoder as it must never be written, branching on a data byte and reading the
// alphabet at another. Compiled alone with the command of the library file that holds the real
// one; the check must report both instructions.
#include <stdint.h>

struct B64Tables;

extern "C" void talvex_planted_note(void);

extern "C" void B6414(const B64Tables* tables, const uint8_t* in, uint8_t* out) {
  const uint8_t* alphabet = reinterpret_cast<const uint8_t*>(tables);
  if (in[0] == 42u) talvex_planted_note();
  out[0] = alphabet[in[1] & 63u];
}
