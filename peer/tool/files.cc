// Input and output of talvex-peer: inputs read up to a cap, outputs written whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

bool write_fd(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Reads from fd until end of file or until more than cap bytes are in; false on a read error.
bool read_fd(int fd, size_t cap, Bytes* out) {
  Bytes data;
  uint8_t buf[65536];
  while (data.size() <= cap) {
    const size_t want = std::min(sizeof buf, cap + 1 - data.size());
    const ssize_t got = ::read(fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    data.insert(data.end(), buf, buf + got);
  }
  *out = std::move(data);
  return true;
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool read_capped(const std::string& path, size_t cap, const std::string& what, Bytes* out,
                 Failure* f) {
  const bool is_stdin = path == "-";
  const std::string name = is_stdin ? std::string("standard input") : path;
  const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *f = {kFailure, "cannot read " + path + ": " + std::strerror(errno)};
    return false;
  }
  const auto too_large = [&] {
    *f = {kBadInput,
          name + ": larger than the largest " + what + " (" + std::to_string(cap) + " bytes)"};
    return false;
  };
  struct stat st;
  bool ok = true;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > cap) {
    ok = too_large();
  } else if (!read_fd(fd, cap, out)) {
    *f = {kFailure, "cannot read " + name + ": " + std::strerror(errno)};
    ok = false;
  } else if (out->size() > cap) {
    out->clear();
    ok = too_large();
  }
  if (!is_stdin) ::close(fd);
  return ok;
}

std::string as_text(const Bytes& b) {
  std::string s(b.begin(), b.end());
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
    s.pop_back();
  }
  return s;
}

// Writes data into a new temporary file beside path (created 0600, then given mode), synced and
// closed, and puts its name in *tmp. On failure nothing is left and *err holds the error number.
static bool write_beside(const std::string& path, const std::string& data, unsigned mode,
                         std::string* tmp, int* err) {
  std::string templ = path + ".XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) {
    *err = errno;
    return false;
  }
  bool ok = (mode == 0600 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0) && write_fd(fd, data) &&
            ::fsync(fd) == 0;
  *err = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  tmp->assign(name.data());
  return true;
}

bool write_atomically(const std::string& path, const std::string& data, Failure* f) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *f = {kFailure, "cannot write " + path + ": it is " + kind_of(st.st_mode) +
                        ", not a regular file; not replaced"};
    return false;
  }
  std::string tmp;
  int err = 0;
  bool ok = write_beside(path, data, 0600, &tmp, &err);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = false;
    ::unlink(tmp.c_str());
  }
  if (!ok) *f = {kFailure, "cannot write " + path + ": " + std::strerror(err)};
  return ok;
}

bool write_stdout(const std::string& data, Failure* f) {
  if (!write_fd(STDOUT_FILENO, data)) {
    *f = {kFailure, std::string("cannot write standard output: ") + std::strerror(errno)};
    return false;
  }
  return true;
}

bool create_file(const std::string& path, const std::string& content, unsigned mode, Failure* f) {
  std::string tmp;
  int err = 0;
  bool ok = write_beside(path, content, mode, &tmp, &err);
  if (ok) {
    if (::link(tmp.c_str(), path.c_str()) != 0) {
      err = errno;
      ok = false;
    }
    ::unlink(tmp.c_str());
  }
  if (!ok) {
    *f = {err == EEXIST ? kBadInput : kFailure,
          err == EEXIST ? path + " already exists; not overwritten"
                        : "cannot write " + path + ": " + std::strerror(err)};
  }
  return ok;
}

}  // namespace tool
