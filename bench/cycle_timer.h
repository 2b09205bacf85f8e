// The clock of the timing checks: the time-stamp counter between fences on x86, the virtual
// counter after an instruction barrier on AArch64, the monotonic clock elsewhere. Its ticks are
// compared only with each other, within one process.
#ifndef TALVEX_BENCH_CYCLE_TIMER_H
#define TALVEX_BENCH_CYCLE_TIMER_H

#include <stdint.h>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace talvex_bench {

inline uint64_t now() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_lfence();
  const uint64_t t = __rdtsc();
  _mm_lfence();
  return t;
#elif defined(__aarch64__)
  uint64_t t;
  __asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(t) : : "memory");
  return t;
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

}  // namespace talvex_bench

#endif  // TALVEX_BENCH_CYCLE_TIMER_H
