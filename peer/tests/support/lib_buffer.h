// A work buffer of the library's own allocator, of exactly the size asked for and zeroed, so
// that AddressSanitizer sees any access past its end; released on scope exit.
#ifndef TALVEX_PEER_TESTS_SUPPORT_LIB_BUFFER_H
#define TALVEX_PEER_TESTS_SUPPORT_LIB_BUFFER_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "envelope/envelope.h"

namespace peer_test {

class LibBuffer {
 public:
  explicit LibBuffer(size_t n)
      : p_(n <= UINT32_MAX ? static_cast<uint8_t*>(_aligned4_malloc(static_cast<uint32_t>(n)))
                           : nullptr) {
    if (p_) std::memset(p_, 0, n);
  }
  ~LibBuffer() { _aligned4_free(p_); }
  LibBuffer(const LibBuffer&) = delete;
  LibBuffer& operator=(const LibBuffer&) = delete;
  // Null when the allocation failed.
  uint8_t* get() { return p_; }
  std::vector<uint8_t> bytes(size_t from, size_t count) const {
    return std::vector<uint8_t>(p_ + from, p_ + from + count);
  }

 private:
  uint8_t* p_;
};

}  // namespace peer_test

#endif
