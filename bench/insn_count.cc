// Instructions executed per byte by the block cipher, the CRC and the AES envelope, for the
// qemu-user instruction-count plugin (scripts/insn-count.sh builds and runs this under qemu-arm /
// qemu-aarch64 with a CPU model that has the AES and CRC32 instructions and one that lacks them,
// or with the test switch forcing the software paths).
// Each measured call runs between two markers, system calls the plugin watches; outside the
// plugin they fail and change nothing. Prints the path this CPU takes and the payload size of
// each region, which the script divides by.
#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aes/aes.h"
#include "b64/b64.h"
#include "common/bytes.h"
#include "common/cpu.h"
#include "crc/crc.h"
#include "envelope/envelope.h"
#include "rsa/rsa.h"

namespace {

// The marker protocol of the plugin: syscall(0x1f1e, 1 = begin / 2 = end, region id).
void mark(long op, long id) {
  const int saved = errno;
  __asm__ __volatile__("" : : : "memory");
  syscall(0x1f1eL, op, id);
  __asm__ __volatile__("" : : : "memory");
  errno = saved;
}

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Seals an n-byte payload into buf (GA09 bytes) with region id `seal`, then opens it with
// region id `open`.
void envelope_regions(CipherContext* ctx, uint32_t n, long seal, long open) {
  const uint32_t size = static_cast<uint32_t>(GA09(ctx, n));
  std::vector<uint8_t> buf(size, 0);
  for (uint32_t i = 0; i < n; ++i) buf[20 + i] = static_cast<uint8_t>(i * 7u + 1u);
  talvex::store32le(buf.data(), n);
  std::memcpy(buf.data() + 4, kKey, 16);
  mark(1, seal);
  const int32_t r1 = GA10(ctx, buf.data(), size);
  mark(2, seal);
  mark(1, open);
  const int32_t r2 = GA12(ctx, buf.data(), size);
  mark(2, open);
  if (r1 != 0 || r2 != 0) {
    std::fprintf(stderr, "envelope of %u bytes refused\n", n);
    std::exit(1);
  }
  std::printf("region %ld %s %u\n", seal, "GA10", n);
  std::printf("region %ld %s %u\n", open, "GA12", n);
}

}  // namespace

int main() {
  const uint32_t n = 1u << 20;
  std::vector<uint8_t> data(n, 0x5a);
  CipherContext* ctx = GA04();
  if (ctx == nullptr || GA60(ctx) != 0) return 1;
  // The paths this CPU (and the test switch) gives: the instructions; the vector unit's
  // constant-time software paths; neither (the T-table AES, the CRC's mask loop).
  const unsigned f = talvex::cpu_features();
  const bool vector = (f & talvex::kCpuVector) != 0;
  std::printf("path aes=%s crc=%s\n",
              (f & talvex::kCpuAes) != 0 ? "instructions"
              : vector                   ? "vector"
                                         : "table",
              (f & talvex::kCpuCrc) != 0 ? "instructions"
              : vector                   ? "vector"
                                         : "bitwise");
  // Warm-up: lazy binding of the system call and first use of everything.
  mark(1, 0);
  mark(2, 0);
  envelope_regions(ctx, 16, 90, 91);

  mark(1, 0);
  mark(2, 0);
  std::printf("region 0 empty 0\n");
  mark(1, 1);
  GB02(ctx->aesContext, data.data(), n, kKey);
  mark(2, 1);
  std::printf("region 1 GB02 %u\n", n);
  mark(1, 2);
  GB03(ctx->aesContext, data.data(), n, kKey);
  mark(2, 2);
  std::printf("region 2 GB03 %u\n", n);
  uint32_t lanes[4];
  mark(1, 3);
  GE02(data.data(), n, lanes, ctx->crcTable);
  mark(2, 3);
  std::printf("region 3 GE02 %u\n", n);
  envelope_regions(ctx, n, 4, 5);
  envelope_regions(ctx, 16, 6, 7);
  // GE02 on the sizes of a short envelope's payload.
  const uint32_t short_sizes[2] = {16, 100};
  for (long k = 0; k < 2; ++k) {
    mark(1, 11 + k);
    GE02(data.data(), short_sizes[k], lanes, ctx->crcTable);
    mark(2, 11 + k);
    std::printf("region %ld GE02 %u\n", 11 + k, short_sizes[k]);
  }

  // The RSA public operation, one call (after a first call outside the region), and the codec
  // over 64 KiB each way.
  uint8_t block[128], rsa_out[128];
  for (uint32_t i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(i * 29u + 7u);
  block[0] = 0;
  if (GF05(rsa_out, block, 128, GA80) != 128) return 1;
  mark(1, 8);
  const int32_t rsa = GF05(rsa_out, block, 128, GA80);
  mark(2, 8);
  std::printf("region 8 GF05 1\n");
  const uint32_t b64n = 1u << 16;
  std::vector<uint8_t> text(static_cast<size_t>(GC01(b64n)), 0);
  for (uint32_t i = 0; i < b64n; ++i) text[i] = static_cast<uint8_t>(i * 13u + 1u);
  mark(1, 9);
  const int32_t enc = GC02(text.data(), b64n, 0);
  mark(2, 9);
  std::printf("region 9 GC02 %u\n", b64n);
  mark(1, 10);
  const int32_t dec = GC03(text.data(), 0);
  mark(2, 10);
  std::printf("region 10 GC03 %u\n", b64n);
  if (rsa != 128 || enc != GC01(b64n) || dec != static_cast<int32_t>(b64n)) return 1;
  GA05(ctx);
  return data[0] == 0x5a && lanes[0] != 0 ? 0 : 1;
}
