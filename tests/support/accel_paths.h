// What a test run of the accelerated AES and CRC paths claims, as its ctest registration sets
// it (talvex_add_path_tests): TALVEX_EXPECT_ACCEL=1 when the CPU is meant to have the AES and
// CRC-32 instructions, 0 when not; TALVEX_EXPECT_VECTOR likewise for the vector unit (SSSE3,
// NEON); TALVEX_TEST_SOFTWARE_ONLY=1 (or 2) when the software paths are forced.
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

// Checks that the CPU has (or lacks) `feature` as the run claims, and that the library uses it
// exactly when it has it and the switch does not drop it. A run without the claim fails.
inline void ExpectPathAsClaimed(unsigned feature) {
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
