// Small helpers shared by the peer's source files.
#ifndef TALVEX_PEER_INTERNAL_H
#define TALVEX_PEER_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace peer {
namespace detail {

// The little-endian 32-bit word at p.
inline uint32_t load_le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Stores v at p as a little-endian 32-bit word.
inline void store_le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sets *error (when given) to message; false, for returning at once.
inline bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Clears n bytes at p in a way the compiler keeps: the barrier tells it that the cleared bytes
// may be read, so the clearing cannot be dropped as a store to memory about to die.
inline void wipe(void* p, size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Secret text (a private key's PEM) that is wiped however its owner is left.
struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() {
    if (!text.empty()) wipe(&text[0], text.size());
  }
};

// Reads the file at path into *out, at most cap + 1 bytes (so that a longer file shows as
// such), with no buffer of its own between the file and *out (which may be a secret's). False,
// with the system's reason in *reason, when the file cannot be opened or read.
bool read_file(const std::string& path, size_t cap, std::string* out, std::string* reason);

// s with every byte outside printable ASCII, and the backslash, written as \xNN, so that a
// message quoting outside text is one line of plain characters.
inline std::string printable(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const uint8_t u = static_cast<uint8_t>(ch);
    if (u >= 0x20 && u < 0x7f && u != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[u >> 4];
      out += kDigits[u & 15];
    }
  }
  return out;
}

}  // namespace detail
}  // namespace peer

#endif
