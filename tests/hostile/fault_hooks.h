// Fault injection for a test build of the library. This header is force-included (-include)
// into every library source of that build only: it sends the library's malloc and free through
// counting wrappers that can be told to fail, and declares the random source's failure switch
// (read by random_bytes when TALVEX_FAULT_HOOKS is defined). The shipped library never sees it.
#ifndef TALVEX_TESTS_HOSTILE_FAULT_HOOKS_H
#define TALVEX_TESTS_HOSTILE_FAULT_HOOKS_H

#include <stddef.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

// malloc and free as the library's code calls them in the fault build.
void* talvex_fault_malloc(size_t size);
void talvex_fault_free(void* p);

// Control, for the tests. Counts start at zero after talvex_fault_reset.
// Makes the nth library malloc from now on fail (n = 1: the next one); 0 fails none.
void talvex_fault_fail_malloc_at(long n);
// Makes the nth random_bytes call from now on fail (n = 1: the next one); 0 fails none.
void talvex_fault_fail_random_at(long n);
// Makes every random_bytes call fail while on is non-zero.
void talvex_fault_fail_random_always(int on);
// Library mallocs and random_bytes calls since the last reset.
long talvex_fault_malloc_calls(void);
long talvex_fault_random_calls(void);
// Blocks the library took with malloc and has not freed.
long talvex_fault_live_blocks(void);
// Clears every switch and count (not the live block count).
void talvex_fault_reset(void);
// Non-zero when the current random_bytes call is to fail; called by random_bytes itself.
int talvex_fault_random_fails(void);

#ifdef __cplusplus
}
#endif

#ifdef TALVEX_FAULT_HOOKS
#define malloc(size) talvex_fault_malloc(size)
#define free(p) talvex_fault_free(p)
#endif

#endif
