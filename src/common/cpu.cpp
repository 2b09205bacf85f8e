// CPU feature detection for the accelerated AES and CRC paths.
#include "common/cpu.h"

#include <stdint.h>
#include <stdlib.h>

#if defined(__x86_64__) || defined(__i386__)
// The helpers of <cpuid.h> keep EBX intact where position-independent 32-bit code holds the GOT
// pointer in it, and on i386 first check that the CPU has CPUID at all.
#include <cpuid.h>
#elif defined(__arm__) || defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace talvex {

#if defined(__x86_64__)
namespace {

// The 256-bit forms: CPUID leaf 7 reports AVX2 (EBX bit 5), VAES and VPCLMULQDQ (ECX bits 9 and
// 10); leaf 1 reports AVX and that the OS enabled XSAVE (ECX bits 28 and 27), and XCR0 then shows
// whether the OS saves the xmm and ymm state (bits 1 and 2) on a context switch. Without that
// last check a kernel that does not save the upper halves would corrupt them between threads.
bool cpu_has_wide(unsigned leaf1_ecx) {
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((leaf1_ecx & (osxsave | avx)) != (osxsave | avx)) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const unsigned avx2 = 1u << 5, vaes = 1u << 9, vpclmul = 1u << 10;
  if ((ebx & avx2) == 0 || (ecx & (vaes | vpclmul)) != (vaes | vpclmul)) return false;
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0u));
  const unsigned xmm_ymm = 6u;
  return (xcr0_lo & xmm_ymm) == xmm_ymm;
}

}  // namespace
#endif

unsigned cpu_detect() {
  unsigned f = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    const unsigned ssse3 = 1u << 9, sse41 = 1u << 19, aesni = 1u << 25, pclmul = 1u << 1;
    if ((ecx & (aesni | ssse3)) == (aesni | ssse3)) f |= kCpuAes;
    if ((ecx & (pclmul | sse41 | ssse3)) == (pclmul | sse41 | ssse3)) f |= kCpuCrc;
    if ((ecx & ssse3) != 0) f |= kCpuVector;
#if defined(__x86_64__)
    // The 256-bit forms are built for x86-64 only.
    if ((f & (kCpuAes | kCpuCrc)) == (kCpuAes | kCpuCrc) && cpu_has_wide(ecx)) f |= kCpuWide;
#endif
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
  // instructions (so none of their 256-bit forms either); 2: no vector unit either. Apart from
  // that, TALVEX_TEST_NO_WIDE=1 drops the 256-bit forms alone.
  const char* only = getenv("TALVEX_TEST_SOFTWARE_ONLY");
  if (only != nullptr && (only[0] == '1' || only[0] == '2') && only[1] == '\0') {
    v &= ~(kCpuAes | kCpuCrc | kCpuWide);
    if (only[0] == '2') v &= ~kCpuVector;
  }
  const char* no_wide = getenv("TALVEX_TEST_NO_WIDE");
  if (no_wide != nullptr && no_wide[0] == '1' && no_wide[1] == '\0') v &= ~kCpuWide;
#endif
  __atomic_store_n(&g_cpu_features, v, __ATOMIC_RELAXED);
  return v;
}

}  // namespace talvex
