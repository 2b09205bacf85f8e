/* A stand-in for libtalvex_peer that the binding's lifetime tests load with Peer(library=...).
 * Its openers and sealers block, once entered, until the test lets them go, so that a test can
 * hold a call inside the library while another thread closes the Peer; talvex_peer_free()
 * records whether a call was still running on the handle it was given.
 *
 * Control, through ctypes: stub_block(1) makes the next calls wait, stub_wait_entered(n, ms)
 * waits until n calls are inside, stub_release() lets them go, stub_state(i) reads counters:
 * 0 handles freed, 1 frees while a call was running, 2 calls that found their handle freed,
 * 3 calls that gave up waiting (after 20 s: the test never let them go, or could not run).
 */
#define TALVEX_PEER_BUILDING 1
#include "talvex_peer.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct talvex_peer {
  unsigned magic;
  int running;
};

enum { kLive = 0x5eed1e55u, kFreed = 0xdeadbeefu };

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
static int blocking, entered, freed, freed_while_running, used_after_free, gave_up;

void stub_block(int on) {
  pthread_mutex_lock(&mu);
  blocking = on;
  entered = 0;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
}

void stub_release(void) { stub_block(0); }

static struct timespec after_ms(int ms) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  return until;
}

int stub_wait_entered(int n, int ms) {
  const struct timespec until = after_ms(ms);
  pthread_mutex_lock(&mu);
  int rc = 0;
  while (entered < n && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&cv, &mu, &until);
  const int ok = entered >= n;
  pthread_mutex_unlock(&mu);
  return ok;
}

int stub_state(int which) {
  pthread_mutex_lock(&mu);
  const int v = which == 0   ? freed
                : which == 1 ? freed_while_running
                : which == 2 ? used_after_free
                             : gave_up;
  pthread_mutex_unlock(&mu);
  return v;
}

/* A call on h: enters, waits while blocking, checks the handle is still live, leaves. */
static int call(const talvex_peer* ch, size_t n, uint8_t* out, size_t cap, size_t* out_len) {
  talvex_peer* h = (talvex_peer*)ch;
  pthread_mutex_lock(&mu);
  ++h->running;
  ++entered;
  pthread_cond_broadcast(&cv);
  /* A call that blocks while holding the interpreter lock would stop the test that should let
   * it go: it gives up in the end, and the test sees that it did. */
  const struct timespec until = after_ms(20000);
  int rc = 0;
  while (blocking && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&cv, &mu, &until);
  if (rc == ETIMEDOUT) ++gave_up;
  if (h->magic != kLive) ++used_after_free;
  --h->running;
  pthread_mutex_unlock(&mu);
  const size_t len = n < cap ? n : cap;
  if (len) memset(out, 'p', len);
  *out_len = len ? len : 1;
  return len ? TALVEX_PEER_OK : TALVEX_PEER_DOES_NOT_OPEN;
}

const char* talvex_peer_status_message(int status) { return status ? "refused" : "ok"; }
const char* talvex_peer_version(void) { return "0.0.0-stub"; }
int talvex_peer_abi(void) { return TALVEX_PEER_ABI; }
const char* talvex_peer_fingerprint(const talvex_peer* h) { return h ? "0123456789abcdef" : NULL; }

int talvex_peer_new(const talvex_peer_config* c, talvex_peer** out, talvex_peer_error* e) {
  (void)c;
  (void)e;
  talvex_peer* h = calloc(1, sizeof *h);
  if (!h) return TALVEX_PEER_NO_MEMORY;
  h->magic = kLive;
  *out = h;
  return TALVEX_PEER_OK;
}

/* The handle is poisoned but not released, so that a late call reads the poison, not freed
 * memory. */
void talvex_peer_free(talvex_peer* h) {
  if (!h) return;
  pthread_mutex_lock(&mu);
  ++freed;
  if (h->running) ++freed_while_running;
  h->magic = kFreed;
  pthread_mutex_unlock(&mu);
}

size_t talvex_peer_sealed_size(int kind, size_t n) {
  (void)kind;
  return n >= 1 && n <= 16777215 ? n + 32 : 0;
}

#define OPENER(name, input)                                                               \
  int name(const talvex_peer* h, const input* in, size_t n, unsigned flags, uint8_t* out, \
           size_t cap, size_t* out_len, talvex_peer_info* info, talvex_peer_error* e) {   \
    (void)in;                                                                             \
    (void)flags;                                                                          \
    (void)e;                                                                              \
    if (info) memset(info, 0, sizeof *info);                                              \
    return call(h, n, out, cap, out_len);                                                 \
  }
OPENER(talvex_peer_open_aes, uint8_t)
OPENER(talvex_peer_open_text, char)
OPENER(talvex_peer_open_rsa, uint8_t)

int talvex_peer_seal_aes(const talvex_peer* h, int version, const uint8_t* in, size_t n,
                         uint8_t* out, size_t cap, size_t* out_len, talvex_peer_error* e) {
  (void)version;
  (void)in;
  (void)e;
  return call(h, n + 32, out, cap, out_len);
}

int talvex_peer_seal_text(const talvex_peer* h, int version, const uint8_t* in, size_t n, char* out,
                          size_t cap, size_t* out_len, talvex_peer_error* e) {
  (void)version;
  (void)in;
  (void)e;
  return call(h, n + 32, (uint8_t*)out, cap, out_len);
}

int talvex_peer_seal_rsa(const talvex_peer* h, const uint8_t* in, size_t n, uint8_t* out,
                         size_t cap, size_t* out_len, talvex_peer_error* e) {
  (void)in;
  (void)e;
  return call(h, n + 32, out, cap, out_len);
}
