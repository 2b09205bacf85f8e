// Four-lane CRC-32: four reflected CRC-32 accumulators with polynomial 0xEDB88320 run side by
// side, byte i of the input feeding lane i mod 4.
#include "crc/crc.h"

void GE01(uint32_t* table) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t x = i;
    for (unsigned k = 0; k < 8; ++k) x = (x & 1u) != 0 ? (x >> 1) ^ 0xEDB88320u : x >> 1;
    table[i] = x;
  }
}

namespace {

// One table step of a reflected CRC-32 accumulator.
inline uint32_t step(const uint32_t* table, uint32_t v, uint8_t byte) {
  return table[(v ^ byte) & 0xFFu] ^ (v >> 8);
}

}  // namespace

void GE02(const uint8_t* in, uint32_t count, uint32_t* lanes, const uint32_t* table) {
  uint32_t l0 = 0xFFFFFFFFu, l1 = 0xFFFFFFFFu, l2 = 0xFFFFFFFFu, l3 = 0xFFFFFFFFu;
  // Whole groups of four bytes feed lanes 0 to 3 in turn; the tail feeds lanes 0 up to 2.
  const uint32_t whole = count & ~3u;
  uint32_t i = 0;
  for (; i < whole; i += 4) {
    l0 = step(table, l0, in[i]);
    l1 = step(table, l1, in[i + 1]);
    l2 = step(table, l2, in[i + 2]);
    l3 = step(table, l3, in[i + 3]);
  }
  if (i < count) l0 = step(table, l0, in[i++]);
  if (i < count) l1 = step(table, l1, in[i++]);
  if (i < count) l2 = step(table, l2, in[i]);
  lanes[0] = ~l0;
  lanes[1] = ~l1;
  lanes[2] = ~l2;
  lanes[3] = ~l3;
}
