/*
 * Fills and copies memory bytewise, keeping no state; a zero len touches nothing.
 */
#include "common/byte_routines.h"

void GG24(void* p, uint32_t value, uint32_t len) {
  uint8_t* d = static_cast<uint8_t*>(p);
  // A value of 0x1A5 fills with 0xA5.
  const uint8_t v = static_cast<uint8_t>(value);
  for (uint32_t i = 0; i < len; ++i) d[i] = v;
}

void GG25(void* dst, const void* src, uint32_t len) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  // With dst at src + 1, s[0] would spread through the whole area.
  for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
}
