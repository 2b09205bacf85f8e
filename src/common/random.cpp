#include "common/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/bytes.h"

namespace talvex {
namespace {

// Reads from /dev/urandom; used only where the kernel has no getrandom call.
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
  uint32_t done = 0;
  while (done < len) {
    long got = syscall(SYS_getrandom, out + done, static_cast<size_t>(len - done), 0u);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS && done == 0) return urandom_bytes(out, len);
      break;
    }
    done += static_cast<uint32_t>(got);
  }
  if (done == len) return 0;
  wipe(out, len);
  return -1;
}

}  // namespace talvex
