// Input and output of talvex-peer: reading the input, writing the output whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

bool read_all(const std::string& path, Bytes* out, Failure* f) {
  FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    *f = {kFailure, "cannot read " + path + ": " + std::strerror(errno)};
    return false;
  }
  Bytes data;
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + got);
  const bool bad = std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (bad) {
    *f = {kFailure, "cannot read " + (path == "-" ? std::string("standard input") : path)};
    return false;
  }
  *out = std::move(data);
  return true;
}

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

// Writes data to path through a temporary file in the same folder and a rename, so that the
// path holds either its former content or all of data.
bool write_atomically(const std::string& path, const std::string& data, Failure* f) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *f = {kFailure, "cannot write " + path + ": " + std::strerror(errno)};
    return false;
  }
  bool ok = write_fd(fd, data) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(name.data(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(name.data());
    *f = {kFailure, "cannot write " + path + ": " + std::strerror(err)};
  }
  return ok;
}

}  // namespace

bool read_input(const Options& o, size_t words_before, Bytes* out, Failure* f) {
  if (o.words.size() > words_before + 1) {
    *f = {kUsage, "too many arguments: " + o.words[words_before + 1]};
    return false;
  }
  const std::string path = o.words.size() > words_before ? o.words[words_before] : "-";
  Bytes raw;
  if (!read_all(path, &raw, f)) return false;
  if (o.in_hex) {
    if (!peer::from_hex(std::string(raw.begin(), raw.end()), out)) {
      *f = {kBadInput, "the input is not hexadecimal text (--in-hex)"};
      return false;
    }
    return true;
  }
  *out = std::move(raw);
  return true;
}

std::string as_text(const Bytes& b) {
  std::string s(b.begin(), b.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' ||
                        s.back() == '\t')) {
    s.pop_back();
  }
  return s;
}

bool emit(const Options& o, const std::string& bytes, Failure* f) {
  const std::string data =
      o.hex ? peer::to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) + "\n"
            : bytes;
  if (!o.output.empty()) return write_atomically(o.output, data, f);
  if (!write_fd(STDOUT_FILENO, data)) {
    *f = {kFailure, std::string("cannot write standard output: ") + std::strerror(errno)};
    return false;
  }
  return true;
}

bool emit(const Options& o, const Bytes& b, Failure* f) {
  return emit(o, std::string(b.begin(), b.end()), f);
}

bool create_file(const std::string& path, const std::string& content, unsigned mode, Failure* f) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) {
    *f = {kFailure, "cannot write " + path + ": " + std::strerror(errno)};
    return false;
  }
  bool ok = (mode == 0600 || ::fchmod(fd, mode) == 0) && write_fd(fd, content) &&
            ::fsync(fd) == 0;
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(name.data(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  ::unlink(name.data());
  if (!ok) {
    *f = {err == EEXIST ? kBadInput : kFailure,
          err == EEXIST ? path + " already exists; not overwritten"
                        : "cannot write " + path + ": " + std::strerror(err)};
  }
  return ok;
}

}  // namespace tool
