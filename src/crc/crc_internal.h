// The loops behind GE02, for the library and its tests. Each runs the four lane accumulators
// over all count bytes: state[k] is lane k's running CRC register (not yet inverted), and the
// first byte given feeds lane 0. All but the table loop are constant-time: no branch and no
// memory address depends on the bytes or the registers, only on count.
#ifndef TALVEX_CRC_CRC_INTERNAL_H
#define TALVEX_CRC_CRC_INTERNAL_H

#include <stdint.h>

namespace talvex {

// The table loop of the definition: the reference of the tests and benchmarks. Its table reads
// are indexed by the data, so GE02 no longer runs it.
void crc_lanes_table(const uint8_t* in, uint32_t count, uint32_t* state, const uint32_t* table);

// Every CPU: each byte's table entry as the XOR of the entries of its set bits, selected by
// masks. The fallback where nothing below exists (32-bit ARM without NEON).
void crc_lanes_bitwise(const uint8_t* in, uint32_t count, uint32_t* state);

// x86 with SSE2 (every x86-64): the same selection, the four lanes side by side in one register.
// Where the CPU lacks the instructions of crc_lanes_hw. On 32-bit x86 where the baseline has
// SSE2, as Android's x86 ABI has.
#if defined(__SSE2__)
#define TALVEX_CRC_SSE2 1
void crc_lanes_sse2(const uint8_t* in, uint32_t count, uint32_t* state);
#else
#define TALVEX_CRC_SSE2 0
#endif

// NEON (ARMv7 with NEON, every AArch64): the entries of each byte's two nibbles looked up with
// the table permute (VTBL / TBL) from 16-entry tables held in registers, the four lanes side by
// side. Only where cpu_detect() reports kCpuVector; compiled for NEON (this file only).
#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
#define TALVEX_CRC_NEON 1
void crc_lanes_neon(const uint8_t* in, uint32_t count, uint32_t* state);
#else
#define TALVEX_CRC_NEON 0
#endif

// The CPU's instructions, every byte: PCLMULQDQ folding on x86, the ARMv8 CRC32 instructions
// on AArch32 and AArch64. Only where cpu_detect() reports kCpuCrc; on other builds
// (TALVEX_CRC_HW is 0) it does not exist.
void crc_lanes_hw(const uint8_t* in, uint32_t count, uint32_t* state);

// GE02 on the same instructions: from lane registers of all ones to the finished (inverted)
// lanes, the registers never going through memory on the way in.
void crc_ge02_hw(const uint8_t* in, uint32_t count, uint32_t* lanes);

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
    (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
#define TALVEX_CRC_HW 1
#else
#define TALVEX_CRC_HW 0
#endif

// The same folding on 256-bit VPCLMULQDQ (x86-64), two multiplications an instruction; the
// last 0 to 127 bytes and inputs below 256 bytes take the 128-bit loop. Only where cpu_detect()
// reports kCpuWide; on other builds (TALVEX_CRC_WIDE is 0) they do not exist.
#if defined(__x86_64__)
#define TALVEX_CRC_WIDE 1
#else
#define TALVEX_CRC_WIDE 0
#endif
void crc_lanes_wide(const uint8_t* in, uint32_t count, uint32_t* state);
void crc_ge02_wide(const uint8_t* in, uint32_t count, uint32_t* lanes);

// GE02 over a message given in pieces, for the peer: state[k] starts at all ones, each call
// runs the registers over one piece on the path GE02 takes (every piece but the last a multiple
// of 4 bytes, so that each starts at lane 0), and GE02's lanes are ~state[k] at the end.
void crc_lanes_update(const uint8_t* in, uint32_t count, uint32_t* state);

}  // namespace talvex

#endif
