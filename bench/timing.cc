// Timing check of the secret-handling calls, in the manner of dudect (Reparaz, Balasch and
// Verbauwhede, "Dude, is my code constant time?", 2017): each case feeds one call a fixed input
// or a fresh random one, the two classes interleaved at random, and Welch's t-test compares the
// two distributions of cycle counts: once over every measurement, once each over the
// measurements below a series of percentiles (cropping the long tail that interrupts and
// migrations add). |t| above 4.5 is taken as a leak. Every case runs with the cache warm (the
// library's context stays in the cache between calls) and cold (the context's tables and round
// keys flushed out of the cache before each call).
//
// The path is the process's: run it as it is (the CPU's instructions), with
// TALVEX_TEST_SOFTWARE_ONLY=1 (the constant-time software paths) and with
// TALVEX_TEST_SOFTWARE_ONLY=2 (no vector unit: the T-table AES, which is not constant-time,
// and its result is reported as the leak it is). scripts/bench.sh --timing runs all three.
//
//   talvex_timing [-n MEASUREMENTS] [--cache warm|cold|both] [--filter TEXT] [--list]
//
// Exit status: 0 when every case that should be constant-time stays below the threshold, 1 when
// one does not, 2 on a usage error or when nothing was measured.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
#include <time.h>

#include "aes/aes.h"
#include "b64/b64.h"
#include "b64/b64_internal.h"
#include "common/bytes.h"
#include "common/cpu.h"
#include "crc/crc.h"
#include "envelope/envelope.h"
#include "mpint/mpint.h"
#include "rsa/rsa.h"
#include "rsa/rsa_internal.h"
#include "cycle_timer.h"

namespace {

constexpr double kThreshold = 4.5;
// Crops: the measurements below each of these percentiles form a test of their own (dudect's
// scale, denser near the top: 1 - 0.5^(10 (i+1) / kCrops)).
constexpr int kCrops = 100;
// Measurements per batch: inputs and classes are drawn for a batch, then the batch is timed.
constexpr size_t kBatch = 10000;
// Tests with fewer measurements than this in either class are not reported.
constexpr uint64_t kEnoughPerClass = 10000;

// ---- Timer and cache flush ----

using talvex_bench::now;

// Takes [p, p + n) out of every cache level.
void flush_range(const void* p, size_t n) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63};
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + n;
#if defined(__x86_64__) || defined(__i386__)
  for (uintptr_t a = start; a < end; a += 64) _mm_clflush(reinterpret_cast<const void*>(a));
  _mm_mfence();
#elif defined(__aarch64__)
  for (uintptr_t a = start; a < end; a += 64) __asm__ __volatile__("dc civac, %0" : : "r"(a));
  __asm__ __volatile__("dsb ish" : : : "memory");
#else
  // No user-mode flush here: reading more than any cache holds evicts the range.
  (void)start;
  (void)end;
  static std::vector<uint8_t> buf(32u << 20, 1);
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < buf.size(); i += 64) sink = sink + buf[i];
#endif
}

// ---- Cases ----

// What a case's call works on: the process's one cipher context (tables built) and a work area.
struct Work {
  CipherContext* ctx;
  uint8_t* buf;  // 64-byte aligned, kBufSize bytes
  uint8_t key[16];
  uint32_t lanes[4];
};
constexpr size_t kBufSize = 4096;

// Which primitives a case runs; the verdict on the T-table AES path names that path's leak.
enum Uses : unsigned { kUsesAes = 1u, kUsesCrc = 2u };

// One timing case. fill() writes the class input (class 0: the fixed input, class 1: random
// bytes from rng) into `in` (input_size bytes); load() puts it where call() reads it, untimed;
// call() is the timed call. A case that needs a consistent input (an envelope that opens) makes
// it in fill() for both classes.
struct Case {
  const char* name;
  const char* secret;  // what differs between the classes
  uint32_t input_size;
  unsigned uses;
  void (*fill)(int cls, uint8_t* in, std::mt19937_64& rng);
  void (*load)(Work& w, const uint8_t* in);
  void (*call)(Work& w);
};

void fill_random(uint8_t* in, uint32_t n, std::mt19937_64& rng) {
  for (uint32_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(rng());
}

// Class 0 all zero bytes, class 1 random bytes: the usual fixed-against-random pair.
template <uint32_t N>
void fill_zero_or_random(int cls, uint8_t* in, std::mt19937_64& rng) {
  if (cls == 0) {
    std::memset(in, 0, N);
  } else {
    fill_random(in, N, rng);
  }
}

// The fixed block or key the other input of a block-cipher case holds.
const uint8_t kFixed[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                            0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Block cipher, one block: the class input is the key (the block fixed) or the block (the key
// fixed).
void load_key(Work& w, const uint8_t* in) {
  std::memcpy(w.key, in, 16);
  std::memcpy(w.buf, kFixed, 16);
}
void load_block(Work& w, const uint8_t* in) {
  std::memcpy(w.key, kFixed, 16);
  std::memcpy(w.buf, in, 16);
}
void call_gb02(Work& w) { GB02(w.ctx->aesContext, w.buf, 16, w.key); }
void call_gb03(Work& w) { GB03(w.ctx->aesContext, w.buf, 16, w.key); }

// Block cipher, 31 blocks: every group of the 256-bit path (16, 8, 4, 2 blocks, then one) and
// the eight-block loop of the 128-bit one. The class input is the key (every block fixed) or
// all 496 bytes (the key fixed).
constexpr uint32_t kBlocks31 = 496;
void load_key_blocks31(Work& w, const uint8_t* in) {
  std::memcpy(w.key, in, 16);
  for (uint32_t i = 0; i < kBlocks31; i += 16) std::memcpy(w.buf + i, kFixed, 16);
}
void load_blocks31(Work& w, const uint8_t* in) {
  std::memcpy(w.key, kFixed, 16);
  std::memcpy(w.buf, in, kBlocks31);
}
void call_gb02_31(Work& w) { GB02(w.ctx->aesContext, w.buf, kBlocks31, w.key); }
void call_gb03_31(Work& w) { GB03(w.ctx->aesContext, w.buf, kBlocks31, w.key); }

// CRC over the class input.
template <uint32_t N>
void load_bytes(Work& w, const uint8_t* in) {
  std::memcpy(w.buf, in, N);
}
template <uint32_t N>
void call_ge02(Work& w) {
  GE02(w.buf, N, w.lanes, w.ctx->crcTable);
}

// AES envelope, version 1 seal of 16 bytes: the class input is the session key and the
// plaintext (32 bytes).
void load_seal16(Work& w, const uint8_t* in) {
  talvex::store32le(w.buf, 16);
  std::memcpy(w.buf + 4, in, 32);
}
void call_ga10(Work& w) {
  if (GA10(w.ctx, w.buf, 36) != 0) std::abort();
}

// AES envelope, opening 16 bytes: the class input is a sealed envelope (36 bytes) whose length
// word unmasks to 16 with flag 0, so that it opens; the rest fixed (class 0) or random.
void fill_open16(int cls, uint8_t* in, std::mt19937_64& rng) {
  fill_zero_or_random<36>(cls, in, rng);
  uint32_t x = 16;
  for (int k = 1; k <= 4; ++k) x ^= talvex::load32le(in + 4 * k);
  talvex::store32le(in, x);
}
void call_ga12(Work& w) {
  if (GA12(w.ctx, w.buf, 36) != 0) std::abort();
}

// RSA public operation: the class input is the 128-byte message, its first byte cleared so that
// it lies below the sealing modulus (whose first byte is not zero).
void fill_message(int cls, uint8_t* in, std::mt19937_64& rng) {
  fill_zero_or_random<128>(cls, in, rng);
  in[0] = 0;
}
void call_gf05(Work& w) {
  if (GF05(w.buf + 128, w.buf, 128, GA80) != 128) std::abort();
}
// The same exponentiation on each limb path, whichever the CPU would take.
template <talvex::RsaPath P>
void call_rsa_path(Work& w) {
  uint32_t x[MP_MAX_DIGITS], n[MP_MAX_DIGITS], y[MP_MAX_DIGITS];
  GG01(x, MP_MAX_DIGITS, w.buf, 128);
  GG01(n, MP_MAX_DIGITS, GA80, 128);
  if (talvex::rsa_pow65537_path(y, x, n, 32, P) != 0) std::abort();
  GG02(w.buf + 128, 128, y, 32);
}

// RSA envelope seal of 16 bytes: the class input is the session key and the plaintext (32 bytes).
void load_rsa_seal16(Work& w, const uint8_t* in) {
  std::memset(w.buf, 0, 128);
  talvex::store32le(w.buf, 16);
  std::memcpy(w.buf + 16, in, 32);
}
void call_ga18(Work& w) {
  if (GA18(w.ctx, w.buf, 128) != 0) std::abort();
}

// Codec: 96 data bytes encoded (GC02), or the 130-byte text of 96 data bytes decoded (GC03);
// the text is made untimed in fill(), so both classes decode texts of one length.
void call_gc02(Work& w) {
  if (GC02(w.buf, 96, 0) != 130) std::abort();
}
void call_gc02_portable(Work& w) {
  if (talvex::b64_encode(w.buf, 96, 0, false) != 130) std::abort();
}
void fill_text96(int cls, uint8_t* in, std::mt19937_64& rng) {
  fill_zero_or_random<96>(cls, in, rng);
  if (GC02(in, 96, 0) != 130) std::abort();
}
void call_gc03(Work& w) {
  if (GC03(w.buf, 0) != 96) std::abort();
}
void call_gc03_portable(Work& w) {
  if (talvex::b64_decode(w.buf, 0, false) != 96) std::abort();
}

// The cases: add a row to time another call.
const Case kCases[] = {
    {"GB02/16", "key", 16, kUsesAes, fill_zero_or_random<16>, load_key, call_gb02},
    {"GB02/16", "plaintext", 16, kUsesAes, fill_zero_or_random<16>, load_block, call_gb02},
    {"GB03/16", "key", 16, kUsesAes, fill_zero_or_random<16>, load_key, call_gb03},
    {"GB03/16", "ciphertext", 16, kUsesAes, fill_zero_or_random<16>, load_block, call_gb03},
    {"GB02/496", "key", 16, kUsesAes, fill_zero_or_random<16>, load_key_blocks31, call_gb02_31},
    {"GB02/496", "plaintext", kBlocks31, kUsesAes, fill_zero_or_random<kBlocks31>, load_blocks31,
     call_gb02_31},
    {"GB03/496", "key", 16, kUsesAes, fill_zero_or_random<16>, load_key_blocks31, call_gb03_31},
    {"GB03/496", "ciphertext", kBlocks31, kUsesAes, fill_zero_or_random<kBlocks31>, load_blocks31,
     call_gb03_31},
    {"GE02/16", "data", 16, kUsesCrc, fill_zero_or_random<16>, load_bytes<16>, call_ge02<16>},
    {"GE02/100", "data", 100, kUsesCrc, fill_zero_or_random<100>, load_bytes<100>, call_ge02<100>},
    // Three 128-byte blocks of the 256-bit loop, a 64-byte group and 16 bytes of the 128-bit one.
    {"GE02/464", "data", 464, kUsesCrc, fill_zero_or_random<464>, load_bytes<464>, call_ge02<464>},
    {"GA10/16", "session key, plaintext", 32, kUsesAes | kUsesCrc, fill_zero_or_random<32>,
     load_seal16, call_ga10},
    {"GA12/16", "envelope", 36, kUsesAes | kUsesCrc, fill_open16, load_bytes<36>, call_ga12},
    {"GF05", "message", 128, 0, fill_message, load_bytes<128>, call_gf05},
#if defined(__SIZEOF_INT128__)
    // Only where the compiler has the 128-bit product (not on 32-bit x86 or ARM).
    {"GF05 64-bit limbs", "message", 128, 0, fill_message, load_bytes<128>,
     call_rsa_path<talvex::kRsaPath64>},
#endif
    {"GF05 32-bit limbs", "message", 128, 0, fill_message, load_bytes<128>,
     call_rsa_path<talvex::kRsaPath32>},
    {"GA18/16", "session key, plaintext", 32, kUsesAes | kUsesCrc, fill_zero_or_random<32>,
     load_rsa_seal16, call_ga18},
    {"GC02/96", "data", 130, 0, fill_zero_or_random<96>, load_bytes<130>, call_gc02},
    {"GC02/96 portable", "data", 130, 0, fill_zero_or_random<96>, load_bytes<130>,
     call_gc02_portable},
    {"GC03/96", "text", 130, 0, fill_text96, load_bytes<130>, call_gc03},
    {"GC03/96 portable", "text", 130, 0, fill_text96, load_bytes<130>, call_gc03_portable},
};

// ---- Statistics ----

// Welford's running mean and variance of one class.
struct Moments {
  uint64_t n = 0;
  double mean = 0, m2 = 0;
  void add(double x) {
    ++n;
    const double d = x - mean;
    mean += d / static_cast<double>(n);
    m2 += d * (x - mean);
  }
  double variance() const { return n > 1 ? m2 / static_cast<double>(n - 1) : 0; }
};

struct Welch {
  Moments cls[2];
  void add(int c, double x) { cls[c].add(x); }
  bool enough() const { return cls[0].n >= kEnoughPerClass && cls[1].n >= kEnoughPerClass; }
  // NaN when both classes have no spread (a timer too coarse to see the call).
  double t() const {
    const double s = cls[0].variance() / static_cast<double>(cls[0].n) +
                     cls[1].variance() / static_cast<double>(cls[1].n);
    return (cls[0].mean - cls[1].mean) / std::sqrt(s);
  }
};

struct Result {
  uint64_t measurements = 0;
  double max_t = 0;   // the largest |t| of any test with enough measurements
  int max_test = -1;  // 0: all measurements; 1..kCrops: cropped at that percentile
  double median_fixed = 0, median_random = 0;  // ticks, from the first batch
  bool degenerate = false;                     // no spread at all: nothing was measured
};

double percentile(std::vector<uint64_t> v, double p) {
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return static_cast<double>(v[i]);
}

// ---- Measuring ----

Result measure(const Case& c, Work& w, bool cold, uint64_t total, std::mt19937_64& rng) {
  std::vector<uint8_t> inputs(kBatch * c.input_size);
  std::vector<int> classes(kBatch);
  std::vector<uint64_t> ticks(kBatch);
  const AesContext* aes = w.ctx->aesContext;
  const uint32_t* table = w.ctx->crcTable;

  auto run_batch = [&] {
    for (size_t i = 0; i < kBatch; ++i) {
      classes[i] = static_cast<int>(rng() & 1u);
      c.fill(classes[i], &inputs[i * c.input_size], rng);
    }
    for (size_t i = 0; i < kBatch; ++i) {
      c.load(w, &inputs[i * c.input_size]);
      if (cold) {
        flush_range(aes, sizeof(AesContext));
        flush_range(table, 1024);
      }
      const uint64_t t0 = now();
      c.call(w);
      const uint64_t t1 = now();
      ticks[i] = t1 - t0;
    }
  };

  // A first batch, not counted, settles the caches and sets the crop thresholds.
  run_batch();
  std::vector<double> crop(kCrops);
  for (int i = 0; i < kCrops; ++i) {
    crop[i] = percentile(ticks, 1.0 - std::pow(0.5, 10.0 * (i + 1) / kCrops));
  }
  Result r;
  {
    std::vector<uint64_t> by_class[2];
    for (size_t i = 0; i < kBatch; ++i) by_class[classes[i]].push_back(ticks[i]);
    if (!by_class[0].empty()) r.median_fixed = percentile(by_class[0], 0.5);
    if (!by_class[1].empty()) r.median_random = percentile(by_class[1], 0.5);
  }

  std::vector<Welch> tests(1 + kCrops);
  for (uint64_t done = 0; done < total; done += kBatch) {
    run_batch();
    for (size_t i = 0; i < kBatch; ++i) {
      const double x = static_cast<double>(ticks[i]);
      tests[0].add(classes[i], x);
      for (int k = 0; k < kCrops; ++k) {
        if (x < crop[k]) tests[1 + k].add(classes[i], x);
      }
    }
    r.measurements += kBatch;
  }
  r.degenerate = true;
  for (size_t k = 0; k < tests.size(); ++k) {
    if (!tests[k].enough()) continue;
    const double t = std::fabs(tests[k].t());
    if (std::isnan(t)) continue;
    r.degenerate = false;
    if (t > r.max_t || r.max_test < 0) {
      r.max_t = t;
      r.max_test = static_cast<int>(k);
    }
  }
  return r;
}

const char* aes_path() {
  const unsigned f = talvex::cpu_features();
  if ((f & talvex::kCpuWide) != 0) return "AES instructions on 256-bit registers";
  if ((f & talvex::kCpuAes) != 0) return "AES instructions";
  if ((f & talvex::kCpuVector) != 0) return "vector permute";
  return "T-table";
}

const char* crc_path() {
  const unsigned f = talvex::cpu_features();
  if ((f & talvex::kCpuWide) != 0) return "CRC instructions on 256-bit registers";
  return (f & talvex::kCpuCrc) != 0 ? "CRC instructions" : "constant-time software";
}

// True when the case runs code that is not meant to be constant-time on this path.
bool known_leaky(const Case& c) {
  return (c.uses & kUsesAes) != 0 &&
         (talvex::cpu_features() & (talvex::kCpuAes | talvex::kCpuVector)) == 0;
}

CipherContext* make_context() {
  CipherContext* ctx = GA04();
  if (ctx == nullptr || GA60(ctx) != 0) {
    std::fprintf(stderr, "talvex_timing: cannot build the cipher context\n");
    std::exit(2);
  }
  return ctx;
}

int usage() {
  std::fprintf(stderr,
               "usage: talvex_timing [-n MEASUREMENTS] [--cache warm|cold|both] [--filter TEXT] "
               "[--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t total = 1000000;
  bool warm = true, cold = true, list = false;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      char* end = nullptr;
      total = std::strtoull(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || total < 10 * kEnoughPerClass) {
        std::fprintf(stderr, "talvex_timing: -n needs a count of at least %llu\n",
                     static_cast<unsigned long long>(10 * kEnoughPerClass));
        return 2;
      }
    } else if (a == "--cache" && i + 1 < argc) {
      const std::string v = argv[++i];
      warm = v == "warm" || v == "both";
      cold = v == "cold" || v == "both";
      if (!warm && !cold) return usage();
    } else if (a == "--filter" && i + 1 < argc) {
      filter = argv[++i];
    } else if (a == "--list") {
      list = true;
    } else {
      return usage();
    }
  }
  // Whole batches: the count is rounded up.
  total = (total + kBatch - 1) / kBatch * kBatch;

  std::vector<const Case*> cases;
  for (const Case& c : kCases) {
    const std::string label = std::string(c.name) + " " + c.secret;
    if (filter.empty() || label.find(filter) != std::string::npos) cases.push_back(&c);
  }
  if (list) {
    for (const Case* c : cases) std::printf("%s (%s)\n", c->name, c->secret);
    return 0;
  }
  if (cases.empty()) {
    std::fprintf(stderr, "talvex_timing: no case matches '%s'\n", filter.c_str());
    return 2;
  }

  Work w{};
  w.ctx = make_context();
  w.buf = static_cast<uint8_t*>(std::aligned_alloc(64, kBufSize));
  if (w.buf == nullptr) return 2;
  std::memset(w.buf, 0, kBufSize);
  std::random_device seed;
  std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ seed());

  std::printf("paths: AES %s, CRC %s; %llu measurements per test, |t| < %.1f passes\n\n",
              aes_path(), crc_path(), static_cast<unsigned long long>(total), kThreshold);
  std::printf(
      "| call | secret | cache | measurements | max abs t | at | median ticks fixed / random | "
      "verdict |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  int failures = 0, degenerate = 0;
  for (const Case* c : cases) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool is_cold = pass == 1;
      if ((is_cold && !cold) || (!is_cold && !warm)) continue;
      const Result r = measure(*c, w, is_cold, total, rng);
      std::string at = r.max_test == 0 ? "all" : "crop " + std::to_string(r.max_test);
      const char* verdict;
      if (r.degenerate) {
        verdict = "NOTHING MEASURED (too few measurements, or no spread in the timings)";
        ++degenerate;
      } else if (r.max_t < kThreshold) {
        verdict = known_leaky(*c) ? "no leak seen (T-table path, not constant-time)" : "ok";
      } else if (known_leaky(*c)) {
        verdict = "leak: the T-table path is not constant-time";
      } else {
        verdict = r.max_t < 10 ? "FAIL: possible leak" : "FAIL: leak";
        ++failures;
      }
      std::printf("| %s | %s | %s | %llu | %.2f | %s | %.0f / %.0f | %s |\n", c->name, c->secret,
                  is_cold ? "cold" : "warm", static_cast<unsigned long long>(r.measurements),
                  r.max_t, r.degenerate ? "-" : at.c_str(), r.median_fixed, r.median_random,
                  verdict);
      std::fflush(stdout);
    }
  }
  GA05(w.ctx);
  std::free(w.buf);
  if (degenerate > 0) return 2;
  return failures > 0 ? 1 : 0;
}
