// What the peer library's fuzz targets share: the handle (the development deployment and both
// keys, loaded once), exact-size heap copies of the input and of an output buffer (so that
// AddressSanitizer sees any byte read or written outside them), and a check that aborts.
#ifndef TALVEX_PEER_FUZZ_PEER_FUZZ_H
#define TALVEX_PEER_FUZZ_PEER_FUZZ_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peer/lib/talvex_peer.h"
#include "peer/peer.h"

#define PEER_FUZZ_CHECK(cond)                                                                  \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      std::fprintf(stderr, "PEER_FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace peer_fuzz {

inline std::string dev_path(const char* file) {
  return std::string(TALVEX_DEV_DEPLOYMENT_DIR) + "/" + file;
}

// The handle of every target, and the module's view of the same deployment.
inline const talvex_peer* handle() {
  static talvex_peer* p = [] {
    const std::string dep = dev_path("deployment.json"), seal = dev_path("seal-key.pem"),
                      open = dev_path("open-key.pem");
    talvex_peer_config c{};
    c.deployment_file = dep.c_str();
    c.seal_key_file = seal.c_str();
    c.open_key_file = open.c_str();
    talvex_peer* h = nullptr;
    talvex_peer_error err{};
    PEER_FUZZ_CHECK(talvex_peer_new(&c, &h, &err) == TALVEX_PEER_OK);
    return h;
  }();
  return p;
}

inline const peer::Deployment& deployment() {
  static const peer::Deployment d = [] {
    peer::Deployment out;
    std::string err;
    PEER_FUZZ_CHECK(peer::load_deployment(dev_path("deployment.json"), &out, &err));
    return out;
  }();
  return d;
}

// A heap block of exactly n bytes (a valid pointer for n = 0), holding data when given.
struct Block {
  Block(const uint8_t* data, size_t n) : size(n), p(static_cast<uint8_t*>(std::malloc(n))) {
    PEER_FUZZ_CHECK(p != nullptr);
    if (data && n) std::memcpy(p, data, n);
  }
  ~Block() { std::free(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  size_t size;
  uint8_t* p;
};

using Open = int (*)(const talvex_peer*, const uint8_t*, size_t, unsigned, uint8_t*, size_t,
                     size_t*, talvex_peer_info*, talvex_peer_error*);

// Opens the input with open into an output buffer of exactly the input's size, and again into
// one byte less than the payload when it opened: that must be refused as too small with the
// buffer untouched. The input is never changed. Returns the status of the first opening.
inline int open_checked(Open open, const uint8_t* data, size_t size, unsigned flags,
                        peer::Bytes* payload, talvex_peer_info* info) {
  Block in(data, size), out(nullptr, size);
  size_t len = 0;
  talvex_peer_error err{};
  const int status = open(handle(), in.p, size, flags, out.p, size, &len, info, &err);
  PEER_FUZZ_CHECK(err.status == status);
  PEER_FUZZ_CHECK(std::memchr(err.message, 0, sizeof err.message) != nullptr);
  PEER_FUZZ_CHECK(size == 0 || std::memcmp(in.p, data, size) == 0);
  if (status != TALVEX_PEER_OK) {
    PEER_FUZZ_CHECK(status == TALVEX_PEER_DOES_NOT_OPEN && err.message[0] != '\0');
    return status;
  }
  PEER_FUZZ_CHECK(len >= 1 && len <= size && len <= peer::kMaxPayload);
  payload->assign(out.p, out.p + len);
  Block small(nullptr, len - 1);
  if (len > 1) std::memset(small.p, 0xA5, len - 1);
  size_t need = 0;
  PEER_FUZZ_CHECK(open(handle(), in.p, size, flags, small.p, len - 1, &need, nullptr, nullptr) ==
                  TALVEX_PEER_BUFFER_TOO_SMALL);
  PEER_FUZZ_CHECK(need == len);
  for (size_t i = 0; i + 1 < len; ++i) PEER_FUZZ_CHECK(small.p[i] == 0xA5);
  return status;
}

}  // namespace peer_fuzz

#endif
