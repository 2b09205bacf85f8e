// Recovers messages from hostile type 1 blocks (GF06) with either development modulus, against
// a model built on OpenSSL's public-key operation. Input: one mode byte, then the block. Bit 0
// picks the modulus (sealing or opening). Bit 1 clear: the bytes are GF06's input as they stand,
// of any length. Bit 1 set: the next 128 bytes are the block the public-key step is to recover
// (first byte forced to 0), signed by the target with the matching development private key.
// The input and the output area are heap blocks of exactly their size (117 bytes of output);
// a refusal must leave the output untouched.
#include "support/dev_keys.h"
#include "fuzz/fuzz_support.h"
#include "rsa/rsa.h"

namespace {

// GF06 as it must behave: the message length, with the message in out, or -1.
int32_t model(dev_keys::Which which, const uint8_t* in, uint32_t inLen, uint8_t* out) {
  uint8_t block[128];
  if (dev_keys::public_op(which, in, inLen, block) != 128) return -1;
  if (block[0] != 0 || block[1] != 1) return -1;
  for (uint32_t i = 2; i <= 126; ++i) {
    if (block[i] != 0) continue;
    if (i < 10) return -1;
    memcpy(out, block + i + 1, 127 - i);
    return static_cast<int32_t>(127 - i);
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dev_keys::load(TALVEX_DEV_DEPLOYMENT_DIR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t mode = data[0];
  const dev_keys::Which which = (mode & 1u) != 0 ? dev_keys::kOpen : dev_keys::kSeal;
  const uint8_t* modulus = which == dev_keys::kOpen ? ga82 : GA80;
  ++data;
  --size;
  uint8_t* in;
  if ((mode & 2u) == 0) {
    in = fuzz_support::heap_copy(data, size);
  } else {
    if (size < 128) return 0;
    uint8_t block[128];
    memcpy(block, data, 128);
    block[0] = 0;
    size = 128;
    in = static_cast<uint8_t*>(malloc(128));
    FUZZ_CHECK(in != nullptr);
    dev_keys::private_op(which, block, in);
  }
  const uint32_t inLen = static_cast<uint32_t>(size);
  uint8_t expected[117];
  const int32_t want = model(which, in, inLen, expected);
  uint8_t* out = static_cast<uint8_t*>(malloc(117));
  FUZZ_CHECK(out != nullptr);
  memset(out, 0xA5, 117);
  const int32_t got = GF06(out, in, inLen, modulus);
  FUZZ_CHECK(got == want);
  if (got > 0) {
    FUZZ_CHECK(memcmp(out, expected, static_cast<size_t>(got)) == 0);
  } else {
    for (int i = 0; i < 117; ++i) FUZZ_CHECK(out[i] == 0xA5);
  }
  free(out);
  free(in);
  return 0;
}
