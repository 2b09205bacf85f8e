// Four-lane CRC-32: four reflected CRC-32 accumulators with polynomial 0xEDB88320 run side by
// side, byte i of the input feeding lane i mod 4.
#include "crc/crc.h"

#include "common/cpu.h"
#include "crc/crc_internal.h"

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

// The four lanes are four independent dependency chains, kept in four locals. Each chain holds
// its lane with the lane's next byte already XORed in (t = lane ^ byte): a step is then
// lane = table[t & 0xFF] ^ (t >> 8), the same as table[(lane ^ byte) & 0xFF] ^ (lane >> 8) because
// the byte touches only the low eight bits, and the XOR of the following byte is done beside the
// table read instead of after it. GCC's SLP vectoriser packs the four chains into vector
// registers and makes the loop slower, so it is off in the functions that hold the loop.
#if defined(__GNUC__) && !defined(__clang__)
#define TALVEX_CRC_NO_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define TALVEX_CRC_NO_SLP
#endif

namespace {

// The four lane registers. Named members, not an array: a local array in GE02 would make the
// stack protector guard it, a canary check on every call.
struct Lanes {
  uint32_t l0, l1, l2, l3;
};

constexpr Lanes kLanesStart = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

// The table loop, inlined both into GE02 (so that its table path makes no further call) and into
// the out-of-line copy the tests and benchmarks call: the lanes after count bytes, starting from
// `lanes`.
inline __attribute__((always_inline)) Lanes lanes_table(const uint8_t* in, uint32_t count,
                                                        Lanes lanes, const uint32_t* table) {
  uint32_t l0 = lanes.l0, l1 = lanes.l1, l2 = lanes.l2, l3 = lanes.l3;
  // Whole groups of four bytes feed lanes 0 to 3 in turn; the tail feeds lanes 0 up to 2.
  const uint32_t whole = count & ~3u;
  uint32_t i = 0;
  if (whole != 0) {
    uint32_t t0 = l0 ^ in[0], t1 = l1 ^ in[1], t2 = l2 ^ in[2], t3 = l3 ^ in[3];
    for (const uint8_t *p = in + 4, *end = in + whole; p != end; p += 4) {
      t0 = table[t0 & 0xFFu] ^ ((t0 >> 8) ^ p[0]);
      t1 = table[t1 & 0xFFu] ^ ((t1 >> 8) ^ p[1]);
      t2 = table[t2 & 0xFFu] ^ ((t2 >> 8) ^ p[2]);
      t3 = table[t3 & 0xFFu] ^ ((t3 >> 8) ^ p[3]);
    }
    i = whole;
    l0 = table[t0 & 0xFFu] ^ (t0 >> 8);
    l1 = table[t1 & 0xFFu] ^ (t1 >> 8);
    l2 = table[t2 & 0xFFu] ^ (t2 >> 8);
    l3 = table[t3 & 0xFFu] ^ (t3 >> 8);
  }
  if (i < count) l0 = step(table, l0, in[i++]);
  if (i < count) l1 = step(table, l1, in[i++]);
  if (i < count) l2 = step(table, l2, in[i]);
  return Lanes{l0, l1, l2, l3};
}

// The four inverted lanes into out[4], lane 0 first.
inline void store_result(const Lanes& lanes, uint32_t* out) {
  out[0] = ~lanes.l0;
  out[1] = ~lanes.l1;
  out[2] = ~lanes.l2;
  out[3] = ~lanes.l3;
}

// lanes_table on lane registers kept in an array, as the instruction path and the tests keep them.
inline __attribute__((always_inline)) void lanes_table_array(const uint8_t* in, uint32_t count,
                                                             uint32_t* state,
                                                             const uint32_t* table) {
  const Lanes l = lanes_table(in, count, Lanes{state[0], state[1], state[2], state[3]}, table);
  state[0] = l.l0;
  state[1] = l.l1;
  state[2] = l.l2;
  state[3] = l.l3;
}

}  // namespace

TALVEX_CRC_NO_SLP void talvex::crc_lanes_table(const uint8_t* in, uint32_t count, uint32_t* state,
                                               const uint32_t* table) {
  lanes_table_array(in, count, state, table);
}

#if TALVEX_CRC_HW
namespace {

// The instructions, then the table loop for the bytes they leave: done is a multiple of 4 (or
// all of them), so the rest starts again at lane 0. Kept out of GE02, whose table path keeps its
// lanes in registers.
TALVEX_CRC_NO_SLP __attribute__((noinline)) void lanes_with_instructions(const uint8_t* in,
                                                                         uint32_t count,
                                                                         uint32_t* lanes,
                                                                         const uint32_t* table) {
  uint32_t state[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  const uint32_t done = talvex::crc_lanes_hw(in, count, state);
  if (done < count) lanes_table_array(in + done, count - done, state, table);
  for (unsigned k = 0; k < 4; ++k) lanes[k] = ~state[k];
}

}  // namespace
#endif

TALVEX_CRC_NO_SLP void GE02(const uint8_t* in, uint32_t count, uint32_t* lanes,
                            const uint32_t* table) {
#if TALVEX_CRC_HW
  if (talvex::cpu_uses(talvex::kCpuCrc)) {
    lanes_with_instructions(in, count, lanes, table);
    return;
  }
#endif
  store_result(lanes_table(in, count, kLanesStart, table), lanes);
}
