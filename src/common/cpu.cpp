// CPU feature detection for the accelerated AES and CRC paths.
#include "common/cpu.h"

#include <stdint.h>
#include <stdlib.h>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__arm__) || defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace talvex {

unsigned cpu_detect() {
  unsigned f = 0;
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    const unsigned ssse3 = 1u << 9, sse41 = 1u << 19, aesni = 1u << 25, pclmul = 1u << 1;
    if ((ecx & (aesni | ssse3)) == (aesni | ssse3)) f |= kCpuAes;
    if ((ecx & (pclmul | sse41 | ssse3)) == (pclmul | sse41 | ssse3)) f |= kCpuCrc;
    if ((ecx & ssse3) != 0) f |= kCpuVector;
  }
#elif defined(__arm__)
  // AArch32 (an ARMv8 core running 32-bit code): the features sit in AT_HWCAP2.
  const unsigned long hwcap = getauxval(AT_HWCAP), hwcap2 = getauxval(AT_HWCAP2);
  const unsigned long neon = 1ul << 12, aes = 1ul << 0, crc32 = 1ul << 4;
  if ((hwcap & neon) != 0) {
    f |= kCpuVector;
    if ((hwcap2 & aes) != 0) f |= kCpuAes;
    if ((hwcap2 & crc32) != 0) f |= kCpuCrc;
  }
#elif defined(__aarch64__)
  const unsigned long hwcap = getauxval(AT_HWCAP);
  const unsigned long asimd = 1ul << 1, aes = 1ul << 3, crc32 = 1ul << 7;
  // Advanced SIMD is part of every AArch64 CPU that Linux or Android runs on.
  f |= kCpuVector;
  if ((hwcap & asimd) != 0) {
    if ((hwcap & aes) != 0) f |= kCpuAes;
    if ((hwcap & crc32) != 0) f |= kCpuCrc;
  }
#endif
  return f;
}

unsigned g_cpu_features = kCpuUnread;

unsigned cpu_features_read() {
  unsigned v = cpu_detect();
#if defined(TALVEX_TEST_DISPATCH)
  // Test builds only (never the shipped library): the software paths can be forced, so that the
  // envelope, Java and fuzz tests run on every path on one machine. 1: no AES or CRC-32
  // instructions; 2: no vector unit either.
  const char* only = getenv("TALVEX_TEST_SOFTWARE_ONLY");
  if (only != nullptr && (only[0] == '1' || only[0] == '2') && only[1] == '\0') {
    v &= ~(kCpuAes | kCpuCrc);
    if (only[0] == '2') v &= ~kCpuVector;
  }
#endif
  __atomic_store_n(&g_cpu_features, v, __ATOMIC_RELAXED);
  return v;
}

}  // namespace talvex
