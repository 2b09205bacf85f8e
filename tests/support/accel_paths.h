// What a test run of the accelerated AES and CRC paths claims, as its ctest registration sets
// it (talvex_add_path_tests): TALVEX_EXPECT_ACCEL=1 when the CPU is meant to have the AES and
// CRC-32 instructions, 0 when not; TALVEX_EXPECT_VECTOR likewise for the vector unit (SSSE3,
// NEON); TALVEX_TEST_SOFTWARE_ONLY=1 (or 2) when the software paths are forced. On x86-64,
// TALVEX_EXPECT_WIDE=1 when the run takes the 256-bit forms (VAES, VPCLMULQDQ) because the CPU
// has them, 0 when it does not: because the CPU lacks them or, with TALVEX_TEST_NO_WIDE=1,
// because the switch drops them.
#ifndef TALVEX_TESTS_SUPPORT_ACCEL_PATHS_H_
#define TALVEX_TESTS_SUPPORT_ACCEL_PATHS_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/cpu.h"

namespace talvex_test {

inline bool EnvIsOne(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// The 256-bit forms (kCpuWide): with TALVEX_EXPECT_WIDE=1 the CPU must have them and the run use
// them unless TALVEX_TEST_SOFTWARE_ONLY drops them; with 0 the run must not use them, and unless
// TALVEX_TEST_NO_WIDE=1 drops them the CPU must lack them. Other processors have none.
inline void ExpectWidePathAsClaimed() {
  const bool has = (talvex::cpu_detect() & talvex::kCpuWide) != 0;
  const bool uses = (talvex::cpu_features() & talvex::kCpuWide) != 0;
#if defined(__x86_64__)
  const char* claim = std::getenv("TALVEX_EXPECT_WIDE");
  ASSERT_NE(claim, nullptr) << "TALVEX_EXPECT_WIDE is not set: run through ctest";
  const char* only = std::getenv("TALVEX_TEST_SOFTWARE_ONLY");
  const bool soft = only != nullptr && (std::strcmp(only, "1") == 0 || std::strcmp(only, "2") == 0);
  if (std::strcmp(claim, "1") == 0) {
    EXPECT_TRUE(has) << "the run claims the 256-bit forms, the CPU lacks them";
    EXPECT_EQ(uses, !soft && !EnvIsOne("TALVEX_TEST_NO_WIDE"));
  } else {
    ASSERT_STREQ(claim, "0");
    if (!EnvIsOne("TALVEX_TEST_NO_WIDE")) {
      EXPECT_FALSE(has) << "the CPU has the 256-bit forms, the run claims it lacks them";
    }
    EXPECT_FALSE(uses);
  }
#else
  EXPECT_FALSE(has);
  EXPECT_FALSE(uses);
#endif
}

// Checks that the CPU has (or lacks) `feature` as the run claims, and that the library uses it
// exactly when it has it and the switch does not drop it. A run without the claim fails.
inline void ExpectPathAsClaimed(unsigned feature) {
  if (feature == talvex::kCpuWide) {
    ExpectWidePathAsClaimed();
    return;
  }
  const char* name = feature == talvex::kCpuVector ? "TALVEX_EXPECT_VECTOR" : "TALVEX_EXPECT_ACCEL";
  const char* claim = std::getenv(name);
  ASSERT_NE(claim, nullptr) << name << " is not set: run through ctest";
  const bool has = (talvex::cpu_detect() & feature) != 0;
  EXPECT_EQ(has, std::strcmp(claim, "1") == 0)
      << "the CPU " << (has ? "has" : "lacks") << " the instructions, the run claims otherwise";
  // 1 drops the AES and CRC-32 instructions, 2 the vector unit as well.
  const char* only = std::getenv("TALVEX_TEST_SOFTWARE_ONLY");
  const bool all = only != nullptr && std::strcmp(only, "2") == 0;
  const bool forced = all || (only != nullptr && std::strcmp(only, "1") == 0 &&
                              (feature & talvex::kCpuVector) == 0);
  EXPECT_EQ((talvex::cpu_features() & feature) != 0, has && !forced);
}

// True when the accelerated path can run here; otherwise the caller's comparison is skipped
// (a run registered without the instructions tests the software paths only, and says so).
inline bool AccelAvailable(unsigned feature) { return (talvex::cpu_detect() & feature) != 0; }

}  // namespace talvex_test

#endif  // TALVEX_TESTS_SUPPORT_ACCEL_PATHS_H_
