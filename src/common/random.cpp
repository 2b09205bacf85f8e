#include "common/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/bytes.h"

// Android before 9 (API level 28) has no getrandom in bionic, and the system-call filter that 8.0
// and 8.1 apply to apps kills the process on a call outside its list instead of failing it; that
// list is not known to hold getrandom. A library built for those levels (the app's minSdk) reads
// /dev/urandom, which apps may read on every release; a build for level 28 or later, and every
// other system, takes the system call.
#if defined(__ANDROID__)
#if defined(__ANDROID_MIN_SDK_VERSION__)
#define TALVEX_ANDROID_LEVEL __ANDROID_MIN_SDK_VERSION__
#elif defined(__ANDROID_API__)
#define TALVEX_ANDROID_LEVEL __ANDROID_API__
#else
#define TALVEX_ANDROID_LEVEL 0
#endif
#if TALVEX_ANDROID_LEVEL < 28
#define TALVEX_RANDOM_FROM_URANDOM 1
#endif
#endif

namespace talvex {
namespace {

// Reads from /dev/urandom: on Android below level 28, and where the kernel has no getrandom call.
int32_t urandom_bytes(uint8_t* out, uint32_t len) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  uint32_t done = 0;
  while (done < len) {
    ssize_t got = read(fd, out + done, len - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  close(fd);
  return done == len ? 0 : -1;
}

}  // namespace

#ifdef TALVEX_FAULT_HOOKS
// Test builds only: the fault-injection harness decides whether this call fails.
extern "C" int talvex_fault_random_fails(void);
#endif

int32_t random_bytes(uint8_t* out, uint32_t len) {
#ifdef TALVEX_FAULT_HOOKS
  if (talvex_fault_random_fails()) {
    wipe(out, len);
    return -1;
  }
#endif
#if defined(TALVEX_RANDOM_FROM_URANDOM)
  if (urandom_bytes(out, len) == 0) return 0;
#else
  uint32_t done = 0;
  while (done < len) {
    long got = syscall(SYS_getrandom, out + done, static_cast<size_t>(len - done), 0u);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS && done == 0 && urandom_bytes(out, len) == 0) return 0;
      break;
    }
    done += static_cast<uint32_t>(got);
  }
  if (done == len) return 0;
#endif
  wipe(out, len);
  return -1;
}

}  // namespace talvex
