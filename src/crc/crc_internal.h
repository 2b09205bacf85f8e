// The loops behind GE02, for the library and its tests. Each runs the four lane accumulators
// over bytes: state[k] is lane k's running CRC register (not yet inverted), and the first byte
// given feeds lane 0.
#ifndef TALVEX_CRC_CRC_INTERNAL_H
#define TALVEX_CRC_CRC_INTERNAL_H

#include <stdint.h>

namespace talvex {

// The table loop, over all count bytes: every CPU, and the reference.
void crc_lanes_table(const uint8_t* in, uint32_t count, uint32_t* state, const uint32_t* table);

// The CPU's instructions (PCLMULQDQ folding on x86-64, the ARMv8 CRC32 instructions on AArch32
// and AArch64). Returns how many bytes it consumed, a multiple of 4 or count, so that the table
// loop can go on with the rest in the same lane order: on x86-64 the whole 64-byte groups
// (none below 64 bytes), on ARM every byte. Only where cpu_detect() reports kCpuCrc; on other
// builds (TALVEX_CRC_HW is 0) it does not exist.
uint32_t crc_lanes_hw(const uint8_t* in, uint32_t count, uint32_t* state);

#if defined(__x86_64__) || defined(__aarch64__) || \
    (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
#define TALVEX_CRC_HW 1
#else
#define TALVEX_CRC_HW 0
#endif

}  // namespace talvex

#endif
