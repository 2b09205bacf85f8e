// Each lane of the four-lane CRC against zlib's crc32 over that lane's bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "crc/crc.h"

namespace {

void ExpectLanesMatchZlib(const std::vector<uint8_t>& in, const uint32_t* table) {
  uint32_t lanes[4];
  GE02(in.data(), static_cast<uint32_t>(in.size()), lanes, table);
  for (size_t k = 0; k < 4; ++k) {
    std::vector<uint8_t> lane;
    // Input byte i belongs to lane i mod 4: of 5 bytes, lane 0 gets bytes 0 and 4, the others one
    // each.
    for (size_t i = k; i < in.size(); i += 4) lane.push_back(in[i]);
    // An input of k bytes or fewer leaves lane k empty, and the expected value is then zlib's
    // initial 0.
    const uLong want = crc32(crc32(0L, Z_NULL, 0), lane.data(), static_cast<uInt>(lane.size()));
    // A failure returns from this helper only; the caller's loop still runs the remaining lengths.
    ASSERT_EQ(lanes[k], static_cast<uint32_t>(want)) << "length " << in.size() << " lane " << k;
  }
}

TEST(CrcZlib, EveryLaneOfRandomInputs) {
  std::vector<uint32_t> table(256);
  GE01(table.data());
  std::mt19937 rng(2024);
  std::vector<size_t> lengths;
  // 0 to 64 covers every tail that 16-byte blocks can leave.
  for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 4093u, 65536u, 1000003u}) lengths.push_back(n);
  for (size_t n : lengths) {
    std::vector<uint8_t> in(n);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    ExpectLanesMatchZlib(in, table.data());
  }
}

}  // namespace
