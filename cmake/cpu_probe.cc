// Configure's look at the CPU the tests will run on: prints 1 when the library's own detection
// (src/common/cpu.cpp, compiled with it) finds the 256-bit forms on this machine, else 0.
#include <cstdio>
#include <cstring>

#include "common/cpu.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "wide") != 0) return 2;
  std::printf("%d\n", (talvex::cpu_detect() & talvex::kCpuWide) != 0 ? 1 : 0);
  return 0;
}
