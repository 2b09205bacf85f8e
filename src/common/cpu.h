// Which of the CPU's own AES, CRC-32 and vector instructions the block cipher and the CRC may
// use. The answer comes from the CPU (CPUID on x86) or from the kernel (the auxiliary vector
// on ARM) and is read once per process. In the shipped library no caller or environment can set
// it; builds with tests, fuzz targets or benchmarks (TALVEX_TEST_DISPATCH) can narrow it with
// TALVEX_TEST_SOFTWARE_ONLY: 1 drops the AES and CRC-32 instructions (the software paths on
// the vector unit run), 2 drops the vector unit as well (the paths for CPUs with none); and
// TALVEX_TEST_NO_WIDE=1 drops the 256-bit forms alone (the 128-bit AES-NI and PCLMULQDQ loops run).
#ifndef TALVEX_COMMON_CPU_H
#define TALVEX_COMMON_CPU_H

namespace talvex {

enum CpuFeature : unsigned {
  kCpuAes = 1u,  // AES rounds: AES-NI with SSSE3, or the ARMv8 AES instructions with NEON
  kCpuCrc = 2u,  // CRC-32: PCLMULQDQ with SSE4.1, or the ARMv8 CRC32 instructions with NEON
  // The vector unit of the constant-time software paths: SSSE3 (pshufb) on x86; NEON on ARM
  // (vtbl / tbl byte permutes and the 8-bit polynomial multiply VMULL.P8 / PMULL), which every
  // AArch64 CPU has and an ARMv7 CPU may lack.
  kCpuVector = 4u,
  // The 256-bit forms of the AES rounds and the carry-less multiply (x86-64 only): VAES and
  // VPCLMULQDQ with AVX2, the OS saving the ymm registers (XGETBV), on top of kCpuAes and kCpuCrc,
  // whose 128-bit loops take the tails.
  kCpuWide = 8u,
};

// The kCpu* features this CPU has and this build has code for; asks the CPU on every call.
unsigned cpu_detect();

// The word cpu_features() keeps: all ones until read, then the features.
const unsigned kCpuUnread = ~0u;
extern unsigned g_cpu_features __attribute__((visibility("hidden")));

// Reads the features into g_cpu_features and returns them.
unsigned cpu_features_read();

// The kCpu* features the library uses: cpu_detect(), read on the first call and kept. Relaxed
// atomic accesses of one word: two threads that race on the first call both store the same value.
static inline unsigned cpu_features() {
  const unsigned v = __atomic_load_n(&g_cpu_features, __ATOMIC_RELAXED);
  return v != kCpuUnread ? v : cpu_features_read();
}

// True when the library uses `feature` (one kCpu* bit). Inline, since the block cipher and the
// CRC ask on every call: on a CPU without the feature one load and one test, as the unread word
// has every bit set and only then needs the second look.
static inline bool cpu_uses(unsigned feature) {
  return (__atomic_load_n(&g_cpu_features, __ATOMIC_RELAXED) & feature) != 0 &&
         (cpu_features() & feature) != 0;
}

}  // namespace talvex

#endif
