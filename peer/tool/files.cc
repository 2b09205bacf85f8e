// Input and output of talvex-peer: inputs read up to a cap; outputs that appear complete or not at
// all, even when the tool is killed, and are durable before they are reported.
//
// An output is written into a file without a name (O_TMPFILE) in its folder and linked into place
// once synced, so that no moment leaves a part of it under any name. Where the system or the file
// system offers no such files, or an existing output is replaced (a link cannot replace a name),
// the file has a temporary name of the tool's own for a while: ".talvex-peer-tmp." and six letters
// or digits, locked by the tool while it writes. A later run removes those it finds unlocked in the
// folders it writes to: what a killed run left.
//
// A new folder of several files that belong together is made the same way, as a whole: written
// under a scratch name beside its place (".talvex-peer-new." and six letters or digits, locked
// while it is written) and renamed into it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

const char kTempPrefix[] = ".talvex-peer-tmp.";
constexpr size_t kTempLetters = 6;
// Below this many outputs a sync of each file costs less than one of the whole file system.
constexpr size_t kSyncWholeFrom = 8;

bool write_fd(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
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

// Whether name is prefix and kTempLetters letters or digits.
bool is_temp_name(const char* name, const char* prefix = kTempPrefix) {
  const size_t len = std::strlen(prefix);
  if (std::strncmp(name, prefix, len) != 0) return false;
  const char* rest = name + len;
  if (std::strlen(rest) != kTempLetters) return false;
  for (size_t i = 0; i < kTempLetters; ++i) {
    const char c = rest[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A fresh temporary name in folder (not checked for existence).
bool temp_name(const std::string& folder, std::string* out, const char* prefix = kTempPrefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint8_t r[kTempLetters];
  if (!peer::random_bytes(r, sizeof r)) return false;
  *out = folder + "/" + prefix;
  for (const uint8_t b : r) *out += kLetters[b % (sizeof kLetters - 1)];
  return true;
}

bool unnamed_files_work() {
#ifdef O_TMPFILE
  // Linking an unnamed file goes through its /proc/self/fd entry; the switch is for the tests of
  // the named fallback.
  static const bool ok =
      ::access("/proc/self/fd", X_OK) == 0 && !std::getenv("TALVEX_PEER_NAMED_TEMPORARIES");
  return ok;
#else
  return false;
#endif
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives an unnamed file a temporary name beside path.
bool name_unnamed(Staged* s, int* err) {
  const std::string folder = folder_of(s->path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name;
    if (!temp_name(folder, &name)) {
      *err = EIO;
      return false;
    }
    if (::linkat(AT_FDCWD, fd_path(s->fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      s->temp = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *err = errno;
  return false;
}

// Puts one synced file in place. With replace, an existing path is replaced; without, it is
// refused with EEXIST.
bool place(Staged* s, bool replace, int* err) {
  if (s->temp.empty()) {
    // Unnamed: a new path gets the file at once, never a part of it.
    if (::linkat(AT_FDCWD, fd_path(s->fd).c_str(), AT_FDCWD, s->path.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return true;
    }
    if (errno != EEXIST || !replace) {
      *err = errno;
      return false;
    }
    if (!name_unnamed(s, err)) return false;
  }
  if (replace) {
    if (::rename(s->temp.c_str(), s->path.c_str()) == 0) {
      s->temp.clear();
      return true;
    }
  } else if (::link(s->temp.c_str(), s->path.c_str()) == 0) {
    ::unlink(s->temp.c_str());
    s->temp.clear();
    return true;
  }
  *err = errno;
  return false;
}

#ifdef __linux__
// Whether syncfs reports a failure to write back the files it syncs: Linux 5.8 and later.
bool syncfs_reports_errors() {
  static const bool reports = [] {
    struct utsname u;
    unsigned major = 0, minor = 0;
    return ::uname(&u) == 0 && std::sscanf(u.release, "%u.%u", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports;
}
#endif

bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  ::close(fd);
  return ok;
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool read_capped(const std::string& path, size_t cap, const std::string& what, Bytes* out,
                 Failure* f) {
  const bool is_stdin = path == "-";
  const std::string name = is_stdin ? std::string("standard input") : path;
  const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *f = {kFailure, "cannot read " + path + ": " + std::strerror(err), err};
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
    const int err = errno;
    *f = {kFailure, "cannot read " + name + ": " + std::strerror(err), err};
    ok = false;
  } else if (out->size() > cap) {
    out->clear();
    ok = too_large();
  }
  if (!is_stdin) ::close(fd);
  return ok;
}

bool stage_output(const std::string& path, const std::string& data, unsigned mode, Staged* s,
                  Failure* f) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *f = {kFailure, "cannot write " + path + ": it is " + kind_of(st.st_mode) +
                        ", not a regular file; not replaced"};
    return false;
  }
  s->path = path;
  s->temp.clear();
  s->fd = -1;
  const std::string folder = folder_of(path);
#ifdef O_TMPFILE
  if (unnamed_files_work()) {
    s->fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // File systems without unnamed files say so in one of these ways.
    if (s->fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      const int err = errno;
      *f = {kFailure, "cannot write " + path + ": " + std::strerror(err), err};
      return false;
    }
  }
#endif
  if (s->fd < 0) {
    std::string templ = folder + "/" + kTempPrefix + std::string(kTempLetters, 'X');
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    s->fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (s->fd < 0) {
      const int err = errno;
      *f = {kFailure, "cannot write " + path + ": " + std::strerror(err), err};
      return false;
    }
    s->temp.assign(name.data());
  }
  // The lock tells a later run's clean-up that this temporary file is still being written.
  const bool ok = ::flock(s->fd, LOCK_EX | LOCK_NB) == 0 &&
                  ::fchmod(s->fd, static_cast<mode_t>(mode)) == 0 && write_fd(s->fd, data);
  if (!ok) {
    const int err = errno;
    discard(s);
    *f = {kFailure, "cannot write " + path + ": " + std::strerror(err)};
    return false;
  }
  return true;
}

void discard(Staged* s) {
  if (!s->temp.empty()) ::unlink(s->temp.c_str());
  s->temp.clear();
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
}

void commit_outputs(std::vector<Staged>* staged, bool replace, std::vector<Failure>* results) {
  results->assign(staged->size(), Failure{kOk, ""});
  const auto fail = [&](size_t i, int err) {
    (*results)[i] = {kFailure, "cannot write " + (*staged)[i].path + ": " + std::strerror(err)};
    discard(&(*staged)[i]);
  };
#ifdef __linux__
  // One sync of the file system makes every file's data durable at once, where a sync of each
  // file would flush the disk's cache once a file. It fails if writing any of them failed, and
  // then none is put in place.
  bool synced = false;
  if (staged->size() >= kSyncWholeFrom) {
    if (::syncfs((*staged)[0].fd) != 0) {
      const int err = errno;
      for (size_t i = 0; i < staged->size(); ++i) fail(i, err);
      return;
    }
    synced = syncfs_reports_errors();
  }
#else
  const bool synced = false;
#endif
  for (size_t i = 0; i < staged->size() && !synced; ++i) {
    if (::fdatasync((*staged)[i].fd) != 0) fail(i, errno);
  }
  std::set<std::string> folders;
  for (size_t i = 0; i < staged->size(); ++i) {
    Staged& s = (*staged)[i];
    if (s.fd < 0) continue;
    int err = 0;
    if (!place(&s, replace, &err)) {
      if (err == EEXIST && !replace) {
        (*results)[i] = {kBadInput, s.path + " already exists; not overwritten"};
        discard(&s);
      } else {
        fail(i, err);
      }
      continue;
    }
    folders.insert(folder_of(s.path));
  }
  // The names are durable once their folders are.
  for (const auto& folder : folders) {
    if (sync_folder(folder)) continue;
    const int err = errno;
    for (size_t i = 0; i < staged->size(); ++i) {
      if ((*results)[i].code == kOk && folder_of((*staged)[i].path) == folder) {
        (*results)[i] = {kFailure, "cannot sync the folder " + folder + " of " + (*staged)[i].path +
                                       ": " + std::strerror(err)};
      }
    }
  }
  for (auto& s : *staged) discard(&s);
}

size_t outputs_at_once() {
  // Each output waiting for its sync holds a descriptor: as many as are free, less a few for the
  // input being read, a folder being synced and the standard streams' likes.
  struct rlimit rl;
  size_t limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    limit = static_cast<size_t>(rl.rlim_cur);
  }
  size_t open = 16;  // where the open ones cannot be counted
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    open = 0;
    while (const dirent* e = ::readdir(dir)) open += e->d_name[0] != '.';
    ::closedir(dir);
  }
  constexpr size_t kSpare = 8;
  return std::clamp<size_t>(limit > open + kSpare ? limit - open - kSpare : 1, 1, 512);
}

void remove_leftovers(const std::vector<std::string>& paths) {
  std::set<std::string> folders;
  for (const auto& p : paths) {
    if (!p.empty()) folders.insert(folder_of(p));
  }
  const uid_t me = ::geteuid();
  for (const auto& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      if (!is_temp_name(e->d_name)) continue;
      // Only a regular file of this user with one name, that no running tool holds locked. It is
      // looked at before it is opened, so that nothing else (a device, a FIFO) is ever opened.
      struct stat before, st;
      if (::fstatat(dfd, e->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(before.st_mode) || before.st_uid != me || before.st_nlink != 1) {
        continue;
      }
      const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      if (::fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino &&
          st.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(dfd, e->d_name, 0);
      }
      ::close(fd);
    }
    ::closedir(dir);
  }
}

bool write_atomically(const std::string& path, const std::string& data, Failure* f) {
  remove_leftovers({path});
  std::vector<Staged> staged(1);
  if (!stage_output(path, data, 0600, &staged[0], f)) return false;
  std::vector<Failure> results;
  commit_outputs(&staged, true, &results);
  if (results[0].code == kOk) return true;
  *f = results[0];
  return false;
}

bool write_stdout(const std::string& data, Failure* f) {
  if (!write_fd(STDOUT_FILENO, data)) {
    *f = {kFailure, std::string("cannot write standard output: ") + std::strerror(errno)};
    return false;
  }
  return true;
}

namespace {

const char kFolderPrefix[] = ".talvex-peer-new.";

bool one_of(const char* name, const std::vector<NewFile>& files) {
  for (const auto& nf : files) {
    if (nf.name == name) return true;
  }
  return false;
}

// Empties the scratch folder dfd of the files a run puts there (regular files of those names)
// and removes it, name in the folder parent; leaves the folder as it is if it holds anything else.
void remove_scratch(int parent, const char* name, int dfd, const std::vector<NewFile>& files) {
  const int list_fd = ::dup(dfd);
  DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (!dir) {
    if (list_fd >= 0) ::close(list_fd);
    return;
  }
  std::vector<std::string> names;
  bool foreign = false;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (!one_of(e->d_name, files) || ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      foreign = true;
      break;
    }
    names.push_back(e->d_name);
  }
  ::closedir(dir);
  if (foreign) return;
  for (const auto& n : names) ::unlinkat(dfd, n.c_str(), 0);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes from folder the scratch folders that runs killed midway left: a folder of this user
// under a scratch name, that no running tool holds locked, holding nothing but what a run puts
// there. Like the temporary files, each is looked at before it is opened.
void remove_leftover_folders(const std::string& folder, const std::vector<NewFile>& files) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int pfd = ::dirfd(dir);
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(dir)) {
    if (!is_temp_name(e->d_name, kFolderPrefix)) continue;
    struct stat before, st;
    if (::fstatat(pfd, e->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(before.st_mode) ||
        before.st_uid != me) {
      continue;
    }
    const int fd = ::openat(pfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_scratch(pfd, e->d_name, fd, files);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// Whether the folder path holds nothing; else f says what is there, naming first a file of
// files that exists.
bool folder_is_empty(const std::string& path, const std::vector<NewFile>& files, Failure* f) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    const int err = errno;
    *f = {kFailure, "cannot read the folder " + path + ": " + std::strerror(err), err};
    return false;
  }
  std::set<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.insert(e->d_name);
    }
  }
  ::closedir(dir);
  for (const auto& nf : files) {
    if (names.count(nf.name)) {
      *f = {kBadInput, path + "/" + nf.name + " already exists; not overwritten"};
      return false;
    }
  }
  if (!names.empty()) {
    *f = {kBadInput, path + " is not empty; the files go into a new or empty folder, so that " +
                         "they appear together or not at all"};
    return false;
  }
  return true;
}

// A new scratch folder in parent, open and locked in *fd, its path in *path.
bool make_scratch(const std::string& parent, mode_t mode, std::string* path, int* fd, int* err) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!temp_name(parent, path, kFolderPrefix)) {
      *err = EIO;
      return false;
    }
    if (::mkdir(path->c_str(), mode) != 0) {
      if (errno == EEXIST) continue;
      *err = errno;
      return false;
    }
    *fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0) continue;  // another run's clean-up took it before it was locked
    struct stat st;
    // Still there once locked: a clean-up that got it first has removed it by then.
    if (::flock(*fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(*fd, &st) == 0 && st.st_nlink > 0) {
      return true;
    }
    ::close(*fd);
    *fd = -1;
  }
  *err = EEXIST;
  return false;
}

}  // namespace

bool create_folder(const std::string& given, const std::vector<NewFile>& files, Failure* f) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    *f = {kBadInput, given + ": name the folder itself, not /, . or .."};
    return false;
  }
  const std::string parent = folder_of(path);
  // A new folder gets the mode mkdir gives; an empty one that is replaced keeps its own.
  mode_t mode = 0755;
  bool keep_mode = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *f = {kBadInput, path + " is a symbolic link; name the folder it leads to"};
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      *f = {kBadInput, path + " exists and is not a folder; not replaced"};
      return false;
    }
    if (!folder_is_empty(path, files, f)) return false;
    mode = st.st_mode & 07777;
    keep_mode = true;
  } else if (errno != ENOENT) {
    const int err = errno;
    *f = {kFailure, "cannot create " + path + ": " + std::strerror(err), err};
    return false;
  }
  remove_leftover_folders(parent, files);

  std::string scratch;
  int dfd = -1, err = 0;
  if (!make_scratch(parent, keep_mode ? 0700 : mode, &scratch, &dfd, &err)) {
    std::string why = std::strerror(err);
    if (err == EACCES || err == EPERM || err == EROFS) {
      why += " (the files are made in a scratch folder beside it, in " + parent +
             ", and renamed into place: that folder must be writable)";
    }
    *f = {kFailure, "cannot create " + path + ": " + why, err};
    return false;
  }
  const auto give_up = [&](const std::string& message, int code = kFailure) {
    remove_scratch(AT_FDCWD, scratch.c_str(), dfd, files);
    ::close(dfd);
    *f = {code, message, err};
    return false;
  };
  for (const auto& nf : files) {
    // Created owner-only, so that no moment shows a key to others.
    const int fd =
        ::openat(dfd, nf.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && ::fchmod(fd, static_cast<mode_t>(nf.mode)) == 0 &&
                    write_fd(fd, *nf.content) && ::fsync(fd) == 0;
    err = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) return give_up("cannot write " + path + "/" + nf.name + ": " + std::strerror(err));
  }
  if ((keep_mode && ::fchmod(dfd, mode) != 0) || (::fsync(dfd) != 0 && errno != EINVAL)) {
    err = errno;
    return give_up("cannot create " + path + ": " + std::strerror(err));
  }
  // One rename puts every file in place at once. A folder can replace only a missing name or an
  // empty folder, so whatever appeared at path meanwhile is never lost.
  if (::rename(scratch.c_str(), path.c_str()) != 0) {
    err = errno;
    if (err == ENOTEMPTY || err == EEXIST) {
      Failure now{};
      return give_up(
          folder_is_empty(path, files, &now) ? path + " changed while it was written" : now.message,
          kBadInput);
    }
    if (err == ENOTDIR || err == EISDIR) {
      return give_up(path + " exists and is not a folder; not replaced", kBadInput);
    }
    return give_up("cannot create " + path + ": " + std::strerror(err));
  }
  ::close(dfd);
  if (!sync_folder(parent)) {
    err = errno;
    *f = {kFailure,
          "made " + path + ", but cannot sync the folder " + parent + ": " + std::strerror(err),
          err};
    return false;
  }
  return true;
}

}  // namespace tool
