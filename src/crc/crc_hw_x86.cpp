// The four-lane CRC-32 on PCLMULQDQ, compiled with -msse4.1 -mpclmul (this file only); runs only
// where cpu_features() reports kCpuCrc. The loop and its pieces are those of crc_hw_x86_impl.h.
#include "crc/crc_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include "crc/crc_hw_x86_impl.h"

namespace talvex {
namespace {

// More than 16 bytes. Its register arrays make the stack protector guard it, so it is a call of
// its own, and the short inputs of the envelopes pay for neither.
__attribute__((noinline)) void long_input(const uint8_t* in, uint32_t count, uint32_t* state) {
  long_lanes(in, count, state);
}

}  // namespace

void crc_lanes_hw(const uint8_t* in, uint32_t count, uint32_t* state) {
  lanes_entry(in, count, state, long_input);
}

void crc_ge02_hw(const uint8_t* in, uint32_t count, uint32_t* lanes) {
  ge02_entry(in, count, lanes, long_input);
}

}  // namespace talvex
#endif