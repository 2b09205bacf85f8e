// Benchmarks of the block cipher, the CRC, the codec, the envelopes and the RSA operation, each
// next to the reference it is judged against (OpenSSL, zlib, memcpy), all in one process so that
// every pair shares the machine's state. scripts/bench.sh runs this binary several times and
// prints the ratios.
//
// OpenSSL picks its AES code when it loads: run with
//   OPENSSL_ia32cap="~0x200000200000000:~0"
// in the environment to mask AES-NI (and PCLMULQDQ), which leaves its SSSE3 code in use.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aes/aes.h"
#include "aes/aes_internal.h"
#include "b64/b64.h"
#include "common/bytes.h"
#include "common/cpu.h"
#include "crc/crc.h"
#include "crc/crc_internal.h"
#include "envelope/envelope.h"
#include "rsa/rsa.h"

namespace {

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kMiB = 1024 * 1024;
// The largest payload an envelope takes: 16 MiB less one byte.
constexpr uint32_t kMaxPayload = 16 * kMiB - 1;

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// A 64-byte aligned heap buffer with a 64-byte slack at its end, filled with noise.
struct Buffer {
  explicit Buffer(size_t n) : size(n) {
    const size_t total = (n + 64 + 63) & ~size_t{63};
    data = static_cast<uint8_t*>(std::aligned_alloc(64, total));
    std::mt19937 rng(static_cast<uint32_t>(n) * 2654435761u);
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(rng());
  }
  ~Buffer() { std::free(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* data;
  size_t size;
};

// The process's one cipher context, its tables built as the envelopes build them on first use
// (zeroed heap blocks, then GE01 and GB01).
CipherContext* Context() {
  static CipherContext* ctx = [] {
    CipherContext* c = GA04();
    if (c != nullptr) {
      c->crcTable = static_cast<uint32_t*>(GA67(1024));
      c->aesContext = static_cast<AesContext*>(GA67(sizeof(AesContext)));
    }
    if (c == nullptr || c->crcTable == nullptr || c->aesContext == nullptr) {
      std::fprintf(stderr, "cannot build the cipher context\n");
      std::abort();
    }
    GE01(c->crcTable);
    GB01(c->aesContext);
    return c;
  }();
  return ctx;
}

void SetBytes(benchmark::State& state, uint64_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- Block cipher ----

void BM_GB02(benchmark::State& state, uint32_t n) {
  Buffer buf(n);
  AesContext* aes = Context()->aesContext;
  for (auto _ : state) {
    GB02(aes, buf.data, n, kKey);
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

void BM_GB03(benchmark::State& state, uint32_t n) {
  Buffer buf(n);
  AesContext* aes = Context()->aesContext;
  for (auto _ : state) {
    GB03(aes, buf.data, n, kKey);
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

// The table path alone, whatever the CPU has: the key schedule, then the table-driven blocks
// (talvex::aes_encrypt_table or aes_decrypt_table).
void BM_GB0xTable(benchmark::State& state, uint32_t n,
                  void (*blocks)(const AesContext*, uint8_t*, const uint8_t*, uint32_t)) {
  Buffer buf(n);
  AesContext* aes = Context()->aesContext;
  for (auto _ : state) {
    GB08(aes, kKey);
    blocks(aes, buf.data, buf.data, (n + 15) / 16);
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

// OpenSSL AES-128-ECB in place; the key is set on every call, as the library expands it on
// every call.
void BM_EvpEcb(benchmark::State& state, uint32_t n, bool encrypt) {
  Buffer buf(n);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (EVP_CipherInit_ex(c, EVP_aes_128_ecb(), nullptr, kKey, nullptr, encrypt ? 1 : 0) != 1) {
    state.SkipWithError("EVP_CipherInit_ex failed");
  }
  EVP_CIPHER_CTX_set_padding(c, 0);
  int outl = 0;
  for (auto _ : state) {
    EVP_CipherInit_ex(c, nullptr, nullptr, kKey, nullptr, encrypt ? 1 : 0);
    EVP_CipherUpdate(c, buf.data, &outl, buf.data, static_cast<int>(n));
    benchmark::ClobberMemory();
  }
  if (outl != static_cast<int>(n)) state.SkipWithError("EVP_CipherUpdate short");
  EVP_CIPHER_CTX_free(c);
  SetBytes(state, n);
}

// ---- CRC ----

void BM_GE02(benchmark::State& state, uint32_t n) {
  Buffer buf(n);
  const uint32_t* table = Context()->crcTable;
  uint32_t lanes[4];
  for (auto _ : state) {
    GE02(buf.data, n, lanes, table);
    benchmark::DoNotOptimize(lanes);
  }
  SetBytes(state, n);
}

void BM_GE02Table(benchmark::State& state, uint32_t n) {
  Buffer buf(n);
  const uint32_t* table = Context()->crcTable;
  uint32_t lanes[4];
  for (auto _ : state) {
    lanes[0] = lanes[1] = lanes[2] = lanes[3] = 0xFFFFFFFFu;
    talvex::crc_lanes_table(buf.data, n, lanes, table);
    benchmark::DoNotOptimize(lanes);
  }
  SetBytes(state, n);
}

// The 128-bit PCLMULQDQ loop alone (talvex::crc_lanes_hw), which GE02 leaves for the 256-bit one
// on a CPU with VPCLMULQDQ: the speed-up of the wide loop in the same process.
void BM_GE02Xmm(benchmark::State& state, uint32_t n) {
#if TALVEX_CRC_HW && defined(__x86_64__)
  if ((talvex::cpu_detect() & talvex::kCpuCrc) == 0) {
    state.SkipWithError("no PCLMULQDQ");
    return;
  }
  Buffer buf(n);
  uint32_t lanes[4];
  for (auto _ : state) {
    lanes[0] = lanes[1] = lanes[2] = lanes[3] = 0xFFFFFFFFu;
    talvex::crc_lanes_hw(buf.data, n, lanes);
    benchmark::DoNotOptimize(lanes);
  }
  SetBytes(state, n);
#else
  state.SkipWithError("x86-64 only");
#endif
}

void BM_ZlibCrc32(benchmark::State& state, uint32_t n) {
  Buffer buf(n);
  for (auto _ : state) {
    uLong crc = crc32(0L, buf.data, n);
    benchmark::DoNotOptimize(crc);
  }
  SetBytes(state, n);
}

// ---- Codec ----

// Encoding in place needs no restore: the text it leaves is as good an input as any bytes.
void BM_GC02(benchmark::State& state, uint32_t n) {
  Buffer buf(static_cast<size_t>(GC01(n)));
  int32_t r = 0;
  for (auto _ : state) {
    r = GC02(buf.data, n, 0);
    benchmark::ClobberMemory();
  }
  if (r != GC01(n)) state.SkipWithError("GC02 failed");
  SetBytes(state, n);
}

void BM_EvpEncodeBlock(benchmark::State& state, uint32_t n) {
  Buffer in(n);
  Buffer out(4 * ((n + 2) / 3) + 1);
  for (auto _ : state) {
    int r = EVP_EncodeBlock(out.data, in.data, static_cast<int>(n));
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

// Decoding in place consumes the text: it is put back, untimed, before each call.
void BM_GC03(benchmark::State& state, uint32_t n) {
  const uint32_t size = static_cast<uint32_t>(GC01(n));
  Buffer buf(size);
  GC02(buf.data, n, 0);
  std::vector<uint8_t> text(buf.data, buf.data + size);
  int32_t r = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buf.data, text.data(), size);
    state.ResumeTiming();
    r = GC03(buf.data, 0);
    benchmark::ClobberMemory();
  }
  if (r != static_cast<int32_t>(n)) state.SkipWithError("GC03 failed");
  SetBytes(state, n);
}

void BM_EvpDecodeBlock(benchmark::State& state, uint32_t n) {
  Buffer in(n);
  const uint32_t tlen = 4 * ((n + 2) / 3);
  Buffer text(tlen + 1);
  EVP_EncodeBlock(text.data, in.data, static_cast<int>(n));
  Buffer out(tlen);
  std::vector<uint8_t> copy(text.data, text.data + tlen);
  int r = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(text.data, copy.data(), tlen);  // the same untimed copy as for GC03
    state.ResumeTiming();
    r = EVP_DecodeBlock(out.data, text.data, static_cast<int>(tlen));
    benchmark::ClobberMemory();
  }
  if (r < static_cast<int>(n)) state.SkipWithError("EVP_DecodeBlock failed");
  SetBytes(state, n);
}

// ---- AES envelope ----

// Sealing: the plain header (length, session key) is written before every call; the payload
// left by the previous call serves as the next plaintext.
void BM_GA10(benchmark::State& state, uint32_t n) {
  CipherContext* ctx = Context();
  const uint32_t size = static_cast<uint32_t>(GA09(ctx, n));
  Buffer buf(size);
  int32_t r = 0;
  for (auto _ : state) {
    talvex::store32le(buf.data, n);
    std::memcpy(buf.data + 4, kKey, 16);
    r = GA10(ctx, buf.data, size);
    benchmark::ClobberMemory();
  }
  if (r != 0) state.SkipWithError("GA10 refused");
  SetBytes(state, n);
}

// Opening: the sealed header is put back before every call; the payload then decrypts to
// other bytes, which costs the same.
void BM_GA12(benchmark::State& state, uint32_t n) {
  CipherContext* ctx = Context();
  const uint32_t size = static_cast<uint32_t>(GA09(ctx, n));
  Buffer buf(size);
  talvex::store32le(buf.data, n);
  std::memcpy(buf.data + 4, kKey, 16);
  std::memset(buf.data + 20 + n, 0, size - 20 - n);
  if (GA10(ctx, buf.data, size) != 0) state.SkipWithError("GA10 refused");
  uint8_t header[20];
  std::memcpy(header, buf.data, 20);
  int32_t r = 0;
  for (auto _ : state) {
    std::memcpy(buf.data, header, 20);
    r = GA12(ctx, buf.data, size);
    benchmark::ClobberMemory();
  }
  if (r != 0) state.SkipWithError("GA12 refused");
  SetBytes(state, n);
}

// What the envelope costs at least: one CRC and the payload blocks over the same bytes.
void BM_CrcThenGB02(benchmark::State& state, uint32_t n) {
  CipherContext* ctx = Context();
  Buffer buf(static_cast<uint32_t>(GA09(ctx, n)));
  uint32_t lanes[4];
  for (auto _ : state) {
    GE02(buf.data + 20, n, lanes, ctx->crcTable);
    GB02(ctx->aesContext, buf.data + 20, n, kKey);
    benchmark::DoNotOptimize(lanes);
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

void BM_GB03ThenCrc(benchmark::State& state, uint32_t n) {
  CipherContext* ctx = Context();
  Buffer buf(static_cast<uint32_t>(GA09(ctx, n)));
  uint32_t lanes[4];
  for (auto _ : state) {
    GB03(ctx->aesContext, buf.data + 20, n, kKey);
    GE02(buf.data + 20, n, lanes, ctx->crcTable);
    benchmark::DoNotOptimize(lanes);
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

void BM_Memcpy(benchmark::State& state, uint32_t n) {
  Buffer src(n);
  Buffer dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data, src.data, n);
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

// ---- RSA ----

RSA* OpenKey() {
  static RSA* rsa = [] {
    const std::string path = std::string(TALVEX_DEV_DEPLOYMENT_DIR) + "/open-key.pem";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::abort();
    }
    RSA* k = PEM_read_RSAPrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (k == nullptr || RSA_size(k) != 128) {
      std::fprintf(stderr, "%s is no RSA-1024 private key\n", path.c_str());
      std::abort();
    }
    return k;
  }();
  return rsa;
}

// The 128-byte big-endian modulus of the OpenSSL key, which must be the opening modulus.
bool KeyMatchesOpenModulus() {
  const BIGNUM* n = nullptr;
  RSA_get0_key(OpenKey(), &n, nullptr, nullptr);
  uint8_t mod[128];
  return BN_bn2binpad(n, mod, 128) == 128 && std::memcmp(mod, ga82, 128) == 0;
}

void RandomBlock(uint8_t* block) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(rng());
  block[0] = 0;  // below any 1024-bit modulus
}

void BM_GF05(benchmark::State& state) {
  uint8_t in[128], out[128];
  RandomBlock(in);
  int32_t r = 0;
  for (auto _ : state) {
    r = GF05(out, in, 128, ga82);
    benchmark::DoNotOptimize(out);
  }
  if (r != 128) state.SkipWithError("GF05 refused");
  state.SetItemsProcessed(state.iterations());
}

void BM_OpenSslRsaPublic(benchmark::State& state) {
  uint8_t in[128], out[128];
  RandomBlock(in);
  RSA* rsa = OpenKey();
  if (!KeyMatchesOpenModulus()) state.SkipWithError("open-key.pem does not match ga82");
  int r = 0;
  for (auto _ : state) {
    r = RSA_public_encrypt(128, in, out, rsa, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out);
  }
  if (r != 128) state.SkipWithError("RSA_public_encrypt failed");
  // The same block through GF05 must give the same result.
  uint8_t mine[128];
  if (GF05(mine, in, 128, ga82) != 128 || std::memcmp(mine, out, 128) != 0) {
    state.SkipWithError("GF05 differs from OpenSSL");
  }
  state.SetItemsProcessed(state.iterations());
}

// Sealing an RSA envelope: the first 128 plain bytes are put back before every call.
void BM_GA18(benchmark::State& state, uint32_t n) {
  CipherContext* ctx = Context();
  const uint32_t size = static_cast<uint32_t>(GA17(ctx, n));
  Buffer buf(size);
  talvex::store32le(buf.data, n);
  std::memcpy(buf.data + 16, kKey, 16);
  std::memset(buf.data + 32 + n, 0, size - 32 - n);
  uint8_t plain[128];
  std::memcpy(plain, buf.data, 128);
  int32_t r = 0;
  for (auto _ : state) {
    std::memcpy(buf.data, plain, 128);
    r = GA18(ctx, buf.data, size);
    benchmark::ClobberMemory();
  }
  if (r != 0) state.SkipWithError("GA18 refused");
  SetBytes(state, n);
}

// Builds in buf (size GA17(n) bytes) an RSA envelope of n payload bytes that GA20 opens: the
// type 1 block is made with the opening key's private exponent. plain receives the payload.
bool MakeOpenableEnvelope(uint8_t* buf, uint32_t size, uint32_t n, std::vector<uint8_t>* plain) {
  CipherContext* ctx = Context();
  std::mt19937 rng(n);
  plain->resize(n);
  for (auto& b : *plain) b = static_cast<uint8_t>(rng());
  // Payload region: the plaintext, zero-padded, encrypted under the mixed session key.
  std::vector<uint8_t> region(size - 32, 0);
  std::memcpy(region.data(), plain->data(), n);
  uint32_t lanes[4];
  GE02(plain->data(), n, lanes, ctx->crcTable);
  uint8_t mixed[16];
  for (int w = 0; w < 4; ++w) {
    talvex::store32le(mixed + 4 * w, talvex::load32le(kKey + 4 * w) ^ lanes[3 - w]);
  }
  GB02(ctx->aesContext, region.data(), n, mixed);
  // Type 1 block: 00 01, nine non-zero padding bytes, 00, then the 116-byte message.
  uint8_t block[128];
  block[0] = 0x00;
  block[1] = 0x01;
  std::memset(block + 2, 0xff, 9);
  block[11] = 0x00;
  talvex::store32le(block + 12, n);
  std::memcpy(block + 16, mixed, 16);
  std::memcpy(block + 32, region.data(), 96);
  if (RSA_private_encrypt(128, block, buf, OpenKey(), RSA_NO_PADDING) != 128) return false;
  std::memcpy(buf + 128, region.data() + 96, size - 128);
  return true;
}

// Opening an RSA envelope: the RSA block is put back before every call.
void BM_GA20(benchmark::State& state, uint32_t n) {
  CipherContext* ctx = Context();
  const uint32_t size = static_cast<uint32_t>(GA17(ctx, n));
  Buffer buf(size);
  std::vector<uint8_t> plain;
  if (!KeyMatchesOpenModulus() || !MakeOpenableEnvelope(buf.data, size, n, &plain)) {
    state.SkipWithError("cannot build an envelope");
    return;
  }
  uint8_t sealed[128];
  std::memcpy(sealed, buf.data, 128);
  if (GA20(ctx, buf.data, size) != 0 || std::memcmp(buf.data + 32, plain.data(), n) != 0) {
    state.SkipWithError("GA20 does not open the envelope");
    return;
  }
  int32_t r = 0;
  for (auto _ : state) {
    std::memcpy(buf.data, sealed, 128);
    r = GA20(ctx, buf.data, size);
    benchmark::ClobberMemory();
  }
  if (r != 0) state.SkipWithError("GA20 refused");
  SetBytes(state, n);
}

std::string SizeName(uint32_t n) {
  if (n == kMaxPayload) return "16M";
  if (n >= kMiB && n % kMiB == 0) return std::to_string(n / kMiB) + "M";
  if (n >= kKiB && n % kKiB == 0) return std::to_string(n / kKiB) + "K";
  return std::to_string(n);
}

template <typename F>
void Register(const std::string& name, uint32_t n, F fn) {
  benchmark::RegisterBenchmark((name + "/" + SizeName(n)).c_str(), fn, n);
}

void RegisterAll() {
  for (uint32_t n : {16u, kKiB, 16 * kKiB, kMiB}) {
    Register("GB02", n, BM_GB02);
    Register("GB02_table", n, [](benchmark::State& s, uint32_t m) {
      BM_GB0xTable(s, m, talvex::aes_encrypt_table);
    });
    Register("GB03_table", n, [](benchmark::State& s, uint32_t m) {
      BM_GB0xTable(s, m, talvex::aes_decrypt_table);
    });
    Register("EVP_ecb_enc", n, [](benchmark::State& s, uint32_t m) { BM_EvpEcb(s, m, true); });
    Register("GB03", n, BM_GB03);
    Register("EVP_ecb_dec", n, [](benchmark::State& s, uint32_t m) { BM_EvpEcb(s, m, false); });
  }
  for (uint32_t n : {16u, 100u, kKiB, kMiB}) {
    Register("GE02", n, BM_GE02);
    Register("GE02_table", n, BM_GE02Table);
    Register("GE02_xmm", n, BM_GE02Xmm);
    Register("zlib_crc32", n, BM_ZlibCrc32);
  }
  Register("GC02", kMiB, BM_GC02);
  Register("EVP_EncodeBlock", kMiB, BM_EvpEncodeBlock);
  Register("GC03", kMiB, BM_GC03);
  Register("EVP_DecodeBlock", kMiB, BM_EvpDecodeBlock);
  for (uint32_t n : {16u, kKiB, kMiB, kMaxPayload}) {
    Register("GA10", n, BM_GA10);
    Register("GE02+GB02", n, BM_CrcThenGB02);
    Register("GA12", n, BM_GA12);
    Register("GB03+GE02", n, BM_GB03ThenCrc);
    Register("memcpy", n, BM_Memcpy);
  }
  benchmark::RegisterBenchmark("GF05", BM_GF05);
  benchmark::RegisterBenchmark("RSA_public_encrypt", BM_OpenSslRsaPublic);
  for (uint32_t n : {16u, kKiB}) {
    Register("GA18", n, BM_GA18);
    Register("GA20", n, BM_GA20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* cap = std::getenv("OPENSSL_ia32cap");
  benchmark::AddCustomContext("OPENSSL_ia32cap", cap != nullptr ? cap : "(unset)");
  Context();
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
