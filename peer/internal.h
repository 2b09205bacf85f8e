// Small helpers shared by the peer's source files.
#ifndef TALVEX_PEER_INTERNAL_H
#define TALVEX_PEER_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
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

// Clears n bytes at p in a way the compiler keeps.
inline void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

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

// The envelopes' ECB picks its path at run time (the processor's AES instructions where there
// are any, else tables). Tests run each path on its own against the textbook rounds.
enum class AesPath { kTable, kAesNi };
bool aes_path_available(AesPath path);
void aes_ecb_on(AesPath path, bool decrypt, const std::array<uint8_t, 16>& key, const uint8_t* in,
                uint8_t* out, size_t size);

}  // namespace detail
}  // namespace peer

#endif
