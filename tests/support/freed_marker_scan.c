/* Preloaded into a Java VM: every block given to free() is searched, before it is freed, for two
 * 32-byte markers, and at exit one line reports how many blocks held each:
 *
 *   freed-memory scan: F frees scanned, payload marker in P blocks, control marker in C blocks
 *
 * The markers are computed here and in FreedMemoryTest alike, so that neither is a literal the VM
 * would hold in a class file: byte i of the payload marker is 37 i + 11, of the control marker
 * 53 i + 7 (mod 256). Blocks above 1 MiB are not searched. */
#define _GNU_SOURCE
#include <malloc.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern void __libc_free(void* p);

enum { kMarkerBytes = 32, kMaxScanned = 1 << 20 };

static unsigned char payload_marker[kMarkerBytes];
static unsigned char control_marker[kMarkerBytes];
static atomic_int ready;
static atomic_ulong frees, payload_hits, control_hits;

__attribute__((constructor)) static void make_markers(void) {
  for (int i = 0; i < kMarkerBytes; ++i) {
    payload_marker[i] = (unsigned char)(37 * i + 11);
    control_marker[i] = (unsigned char)(53 * i + 7);
  }
  atomic_store(&ready, 1);
}

void free(void* p) {
  if (p != NULL && atomic_load(&ready)) {
    const size_t n = malloc_usable_size(p);
    if (n <= kMaxScanned) {
      atomic_fetch_add(&frees, 1);
      if (memmem(p, n, payload_marker, kMarkerBytes) != NULL) atomic_fetch_add(&payload_hits, 1);
      if (memmem(p, n, control_marker, kMarkerBytes) != NULL) atomic_fetch_add(&control_hits, 1);
    }
  }
  __libc_free(p);
}

__attribute__((destructor)) static void report(void) {
  char line[160];
  const int len =
      snprintf(line, sizeof line,
               "freed-memory scan: %lu frees scanned, payload marker in %lu blocks, "
               "control marker in %lu blocks\n",
               atomic_load(&frees), atomic_load(&payload_hits), atomic_load(&control_hits));
  if (len > 0) {
    ssize_t ignored = write(2, line, (size_t)len);
    (void)ignored;
  }
}
