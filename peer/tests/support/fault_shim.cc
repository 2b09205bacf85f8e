// Loaded with LD_PRELOAD into a program under test: counts the calls that change a file system
// (creating, writing, syncing, moving, removing, changing a mode) and, at the one numbered
// TALVEX_FAULT_AT (from 1), kills the process with SIGKILL before the call runs or, with
// TALVEX_FAULT_ACTION=fail, makes it fail with EIO without running it. TALVEX_FAULT_LOG names a
// file that gets one line per counted call, "NUMBER NAME", as it is made, so that a test knows
// how many there are and which. Reads, opens for reading and closes are not counted: a fault
// before one of them leaves what a fault after the previous counted call leaves.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long g_count = 0;
long g_fault_at = -1;
bool g_fail = false;
int g_log = -1;
bool g_ready = false;

void init() {
  if (g_ready) return;
  g_ready = true;
  if (const char* at = std::getenv("TALVEX_FAULT_AT")) g_fault_at = std::strtol(at, nullptr, 10);
  const char* action = std::getenv("TALVEX_FAULT_ACTION");
  g_fail = action && std::strcmp(action, "fail") == 0;
  if (const char* log = std::getenv("TALVEX_FAULT_LOG")) {
    // Straight to the kernel, so that the log's own open and writes are not counted.
    g_log = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
}

// Counts one call; true when it is to fail instead of running.
bool fault(const char* name) {
  init();
  const long n = ++g_count;
  if (g_log >= 0) {
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%ld %s\n", n, name);
    if (len > 0) syscall(SYS_write, g_log, line, static_cast<size_t>(len));
  }
  if (n != g_fault_at) return false;
  if (!g_fail) {
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    for (;;) pause();
  }
  errno = EIO;
  return true;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool writes(int flags) {
#ifdef __O_TMPFILE
  if ((flags & __O_TMPFILE) == __O_TMPFILE) return true;
#endif
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

bool takes_mode(int flags) {
#ifdef __O_TMPFILE
  if ((flags & __O_TMPFILE) == __O_TMPFILE) return true;
#endif
  return (flags & O_CREAT) != 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (writes(flags) && fault("open")) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (writes(flags) && fault("open")) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (writes(flags) && fault("openat")) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (writes(flags) && fault("openat")) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dirfd, path, flags, mode);
}

int mkstemp(char* templ) {
  if (fault("mkstemp")) return -1;
  static auto real = next<int (*)(char*)>("mkstemp");
  return real(templ);
}

int mkostemp(char* templ, int flags) {
  if (fault("mkostemp")) return -1;
  static auto real = next<int (*)(char*, int)>("mkostemp");
  return real(templ, flags);
}

int mkdir(const char* path, mode_t mode) {
  if (fault("mkdir")) return -1;
  static auto real = next<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (fault("mkdirat")) return -1;
  static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dirfd, path, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (fault("write")) return -1;
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buf, n);
}

int fsync(int fd) {
  if (fault("fsync")) return -1;
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (fault("fdatasync")) return -1;
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

int syncfs(int fd) {
  if (fault("syncfs")) return -1;
  static auto real = next<int (*)(int)>("syncfs");
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  if (fault("fchmod")) return -1;
  static auto real = next<int (*)(int, mode_t)>("fchmod");
  return real(fd, mode);
}

int chmod(const char* path, mode_t mode) {
  if (fault("chmod")) return -1;
  static auto real = next<int (*)(const char*, mode_t)>("chmod");
  return real(path, mode);
}

int rename(const char* from, const char* to) {
  if (fault("rename")) return -1;
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  if (fault("renameat")) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  if (fault("renameat2")) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
  if (fault("link")) return -1;
  static auto real = next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  if (fault("linkat")) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
  if (fault("unlink")) return -1;
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (fault("unlinkat")) return -1;
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dirfd, path, flags);
}

int rmdir(const char* path) {
  if (fault("rmdir")) return -1;
  static auto real = next<int (*)(const char*)>("rmdir");
  return real(path);
}

}  // extern "C"
