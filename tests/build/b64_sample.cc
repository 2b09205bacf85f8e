// Prints the B64 text of a fixed 32-byte input (variant 0) and checks that it decodes back.
// Built once per deployment, it shows that the deployment file reaches the codec.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "b64/b64.h"

int main() {
  alignas(4) uint8_t buf[64] = {0};
  uint8_t input[32];
  for (uint32_t i = 0; i < sizeof input; ++i) input[i] = static_cast<uint8_t>(i * 37u + 11u);
  memcpy(buf, input, sizeof input);
  const int32_t size = GC01(sizeof input);
  if (size <= 0 || static_cast<uint32_t>(size) > sizeof buf) return 2;
  const int32_t written = GC02(buf, sizeof input, 0);
  if (written != size) return 3;
  printf("%s\n", reinterpret_cast<const char*>(buf));
  const int32_t n = GC03(buf, 0);
  if (n != static_cast<int32_t>(sizeof input) || memcmp(buf, input, sizeof input) != 0) {
    fprintf(stderr, "the text does not decode back to the input\n");
    return 4;
  }
  return 0;
}
