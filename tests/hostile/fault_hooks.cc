// The counting, failing malloc and free of the fault build, and the random source's switch.
// Compiled without the macros of fault_hooks.h, so these call the real allocator.
#include "fault_hooks.h"

#include <atomic>

namespace {

std::atomic<long> g_mallocs{0};
std::atomic<long> g_failMallocAt{0};
std::atomic<long> g_live{0};
std::atomic<long> g_randoms{0};
std::atomic<long> g_failRandomAt{0};
std::atomic<int> g_failRandomAlways{0};

}  // namespace

extern "C" {

void* talvex_fault_malloc(size_t size) {
  const long call = ++g_mallocs;
  if (call == g_failMallocAt.load()) return nullptr;
  void* p = malloc(size);
  if (p != nullptr) ++g_live;
  return p;
}

void talvex_fault_free(void* p) {
  if (p != nullptr) --g_live;
  free(p);
}

int talvex_fault_random_fails(void) {
  const long call = ++g_randoms;
  return g_failRandomAlways.load() != 0 || call == g_failRandomAt.load();
}

void talvex_fault_fail_malloc_at(long n) { g_failMallocAt = n == 0 ? 0 : g_mallocs.load() + n; }
void talvex_fault_fail_random_at(long n) { g_failRandomAt = n == 0 ? 0 : g_randoms.load() + n; }
void talvex_fault_fail_random_always(int on) { g_failRandomAlways = on; }
long talvex_fault_malloc_calls(void) { return g_mallocs.load(); }
long talvex_fault_random_calls(void) { return g_randoms.load(); }
long talvex_fault_live_blocks(void) { return g_live.load(); }

void talvex_fault_reset(void) {
  g_mallocs = 0;
  g_failMallocAt = 0;
  g_randoms = 0;
  g_failRandomAt = 0;
  g_failRandomAlways = 0;
}

}  // extern "C"
