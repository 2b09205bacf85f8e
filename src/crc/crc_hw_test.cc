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

TEST(CrcPaths, RunTakesTheClaimedPath) {
  talvex_test::ExpectPathAsClaimed(talvex::kCpuCrc);
  talvex_test::ExpectPathAsClaimed(talvex::kCpuWide);
}

// The loops that may stand behind GE02 and can run on this CPU.
struct Path {
  const char* name;
  void (*run)(const uint8_t*, uint32_t, uint32_t*);
};

std::vector<Path> RunnablePaths() {
  // Room for all of them first: g++ 12 for i686 otherwise warns (-Warray-bounds) on the growth
  // of a one-element vector.
  std::vector<Path> paths;
  paths.reserve(8);
  paths.push_back({"bitwise", talvex::crc_lanes_bitwise});
#if TALVEX_CRC_SSE2
  paths.push_back({"sse2", talvex::crc_lanes_sse2});
#endif
#if TALVEX_CRC_NEON
  if (talvex_test::AccelAvailable(talvex::kCpuVector))
    paths.push_back({"neon", talvex::crc_lanes_neon});
#endif
#if TALVEX_CRC_HW
  if (talvex_test::AccelAvailable(talvex::kCpuCrc))
    paths.push_back({"instructions", talvex::crc_lanes_hw});
#endif
#if TALVEX_CRC_WIDE
  if (talvex_test::AccelAvailable(talvex::kCpuWide))
    paths.push_back({"256-bit instructions", talvex::crc_lanes_wide});
#endif
  return paths;
}

// Every length 0..300, 384..512 and a few large ones, at every offset 0..3 of an exactly sized heap
// block, from random lane registers: each path equals the table loop.
TEST(CrcPaths, EveryPathMatchesTable) {
  const auto table = Table();
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // The 256-bit loop from 256 bytes on: three and four 128-byte blocks with every remainder.
  for (uint32_t n = 384; n <= 512; ++n) lengths.push_back(n);
  for (uint32_t n : {4096u, 65536u + 61u, (1u << 20) + 3u}) lengths.push_back(n);
  for (const Path& path : RunnablePaths()) {
    SCOPED_TRACE(path.name);
    std::mt19937 rng(4242);
    for (uint32_t n : lengths) {
      const uint32_t offset = n % 4;
      Bytes content = talvex_test::Random(offset + n, rng);
      HeapBuf buf(content);
      const uint8_t* in = buf.data() + offset;
      Lanes start;
      for (auto& s : start.v) s = rng();
      const Lanes want = TableLanes(in, n, start, table.data());
      Lanes got = start;
      path.run(in, n, got.v);
      ASSERT_EQ(got, want) << "length " << n;
    }
  }
#if TALVEX_CRC_NEON
  // Every NEON CPU this runs on (qemu's models included) has the vector unit: a run without it
  // would have skipped the NEON loop.
  EXPECT_TRUE(talvex_test::AccelAvailable(talvex::kCpuVector));
#endif
}

// Inputs whose lanes hold all-zero and all-one bytes and single set bits: the edges of the
// masks and lookups, on every path.
TEST(CrcPaths, ExtremeBytesOnEveryPath) {
  const auto table = Table();
  std::vector<Bytes> inputs;
  for (uint32_t n : {1u, 4u, 15u, 16u, 17u, 63u, 64u, 100u, 129u}) {
    inputs.push_back(Bytes(n, 0x00));
    inputs.push_back(Bytes(n, 0xFF));
    Bytes bits(n);
    for (uint32_t i = 0; i < n; ++i) bits[i] = static_cast<uint8_t>(1u << (i % 8));
    inputs.push_back(bits);
  }
  for (const Path& path : RunnablePaths()) {
    SCOPED_TRACE(path.name);
    for (const Bytes& in : inputs) {
      for (uint32_t s : {0u, 0xFFFFFFFFu}) {
        const Lanes start = {{s, s, s, s}};
        Lanes got = start;
        path.run(in.data(), static_cast<uint32_t>(in.size()), got.v);
        ASSERT_EQ(got, TableLanes(in.data(), static_cast<uint32_t>(in.size()), start, table.data()))
            << in.size() << " bytes of " << int(in[0]) << ", registers " << s;
      }
    }
  }
}

// GE02 reads no table: a table of other values (the contract says GE01's) changes nothing.
TEST(CrcPaths, Ge02ReadsNoTable) {
  const auto table = Table();
  std::vector<uint32_t> other(256);
  for (uint32_t i = 0; i < 256; ++i) other[i] = 0x9E3779B9u * (i + 1);
  std::mt19937 rng(7);
  for (uint32_t n : {1u, 16u, 100u, 1000u}) {
    const Bytes in = talvex_test::Random(n, rng);
    Lanes want, got;
    GE02(in.data(), n, want.v, table.data());
    GE02(in.data(), n, got.v, other.data());
    EXPECT_EQ(got, want) << "length " << n;
  }
}

// GE02 through the dispatch (its own entry on the instructions, which starts from registers of
// all ones) against the table loop and the bit-by-bit CRC of each lane: every length 0..300 and
// a few large ones, at every offset 0..3.
TEST(CrcPaths, LanesEqualTableAndBitwiseCrc) {
  const auto table = Table();
  std::mt19937 rng(99);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (uint32_t n : {1000u, 4096u + 17u, 100003u}) lengths.push_back(n);
  for (uint32_t n : lengths) {
    const uint32_t offset = n % 4;
    HeapBuf buf(talvex_test::Random(offset + n, rng));
    const Bytes in(buf.data() + offset, buf.data() + offset + n);
    Lanes got;
    GE02(buf.data() + offset, n, got.v, table.data());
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
