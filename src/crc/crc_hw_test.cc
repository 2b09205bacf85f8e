// The CRC instruction paths against the table loop, bit for bit, and which path GE02 takes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crc/crc.h"
#include "crc/crc_internal.h"
#include "support/accel_paths.h"
#include "support/test_support.h"

namespace {

using talvex_test::Bytes;
using talvex_test::HeapBuf;

struct Lanes {
  uint32_t v[4];
  bool operator==(const Lanes& o) const {
    return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3];
  }
};

std::vector<uint32_t> Table() {
  std::vector<uint32_t> t(256);
  GE01(t.data());
  return t;
}

// The four lane registers after the table loop over all of `in`, from `start`.
Lanes TableLanes(const uint8_t* in, uint32_t n, const Lanes& start, const uint32_t* table) {
  Lanes l = start;
  talvex::crc_lanes_table(in, n, l.v, table);
  return l;
}

TEST(CrcPaths, RunTakesTheClaimedPath) { talvex_test::ExpectPathAsClaimed(talvex::kCpuCrc); }

// Every length 0..300 and a few large ones, at every offset 0..3 of an exactly sized heap block,
// from random lane registers: the instructions (then the table for what they leave) equal the
// table loop alone.
TEST(CrcPaths, InstructionsMatchTable) {
#if TALVEX_CRC_HW
  if (!talvex_test::AccelAvailable(talvex::kCpuCrc)) GTEST_SKIP() << "no CRC instructions here";
  const auto table = Table();
  std::mt19937 rng(4242);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (uint32_t n : {4096u, 65536u + 61u, (1u << 20) + 3u}) lengths.push_back(n);
  for (uint32_t n : lengths) {
    const uint32_t offset = n % 4;
    Bytes content = talvex_test::Random(offset + n, rng);
    HeapBuf buf(content);
    const uint8_t* in = buf.data() + offset;
    Lanes start;
    for (auto& s : start.v) s = rng();
    const Lanes want = TableLanes(in, n, start, table.data());
    Lanes got = start;
    const uint32_t done = talvex::crc_lanes_hw(in, n, got.v);
    ASSERT_TRUE(done == n || (done % 4 == 0 && done < n)) << n << ": consumed " << done;
    talvex::crc_lanes_table(in + done, n - done, got.v, table.data());
    ASSERT_EQ(got, want) << "length " << n;
  }
#else
  GTEST_SKIP() << "this build has no CRC instruction path";
#endif
}

// GE02 through the dispatch against the table loop and the bit-by-bit CRC of each lane.
TEST(CrcPaths, LanesEqualTableAndBitwiseCrc) {
  const auto table = Table();
  std::mt19937 rng(99);
  for (uint32_t n : {0u, 3u, 63u, 64u, 65u, 67u, 255u, 256u, 1000u, 100003u}) {
    const Bytes in = talvex_test::Random(n, rng);
    Lanes got;
    GE02(in.data(), n, got.v, table.data());
    const Lanes ones = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    Lanes want = TableLanes(in.data(), n, ones, table.data());
    for (unsigned k = 0; k < 4; ++k) {
      want.v[k] = ~want.v[k];
      EXPECT_EQ(got.v[k], talvex_test::Crc32(in.data(), n, k, 4)) << n << " lane " << k;
    }
    EXPECT_EQ(got, want) << "length " << n;
  }
}

}  // namespace
