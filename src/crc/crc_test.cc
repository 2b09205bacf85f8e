#include "crc/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> Table() {
  std::vector<uint32_t> t(256, 0xDEADBEEFu);
  GE01(t.data());
  return t;
}

TEST(Crc, TableEntries) {
  const auto t = Table();
  EXPECT_EQ(t[0], 0x00000000u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

TEST(Crc, CheckValues) {
  const auto t = Table();
  struct Case {
    const char* text;
    uint32_t lanes[4];
  };
  const Case cases[] = {
      {"", {0, 0, 0, 0}},
      {"a", {0xE8B7BE43u, 0, 0, 0}},
      {"abc", {0xE8B7BE43u, 0x71BEEFF9u, 0x06B9DF6Fu, 0}},
      {"123456789", {0x27DC1C0Bu, 0x6313D317u, 0x0D0FD2C0u, 0xD2F15996u}},
      // Lane 0 sees "15", lane 1 "26", ... : every lane two bytes.
      {"12345678", {0xD137D16Eu, 0x6313D317u, 0x0D0FD2C0u, 0xD2F15996u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t lanes[4] = {1, 2, 3, 4};
    GE02(reinterpret_cast<const uint8_t*>(c.text), static_cast<uint32_t>(std::strlen(c.text)),
         lanes, t.data());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lanes[k], c.lanes[k]) << "lane " << k;
  }
}

TEST(Crc, SingleLaneIsStandardCrc32) {
  // Every byte in lane 0 (the others see zero bytes): spacing the digits 4 apart gives the
  // standard check value of "123456789" in lane 0.
  const auto t = Table();
  std::vector<uint8_t> spaced;
  for (char c : std::string("123456789")) {
    spaced.push_back(static_cast<uint8_t>(c));
    if (spaced.size() < 33) spaced.insert(spaced.end(), 3, 0);
  }
  uint32_t lanes[4];
  GE02(spaced.data(), static_cast<uint32_t>(spaced.size()), lanes, t.data());
  EXPECT_EQ(lanes[0], 0xCBF43926u);
}

TEST(Crc, HighBytesIndexAsUnsigned) {
  // 0xFF in lane 0: the CRC-32 of the single byte 0xFF.
  const auto t = Table();
  const uint8_t in[2] = {0xFF, 0x80};
  uint32_t lanes[4];
  GE02(in, 2, lanes, t.data());
  EXPECT_EQ(lanes[0], 0xFF000000u);
  EXPECT_EQ(lanes[1], 0x3FBA6CADu);
}

}  // namespace
