// Timing check of the peer's RSA opening through its C interface, as a server calls it: can the
// time of a refusal tell which check the decrypted block failed? Each round opens one fresh
// envelope of every class below, in a random order of its own, on one core:
//
//   reference            byte 0 of the block not zero (the class every other is paired with)
//   control              the same kind again: the A/A control, whose figures are the noise floor
//   type byte, separator at 2, 10, 12 and 64, no separator, length out of range, padding not
//   zero                 the other refusals
//   opens                a block that opens: told apart by design (it does more work), so it
//                        shows that the check sees a difference of this size
//
// Envelopes are made before each batch of rounds is timed: a block of the class with fresh
// random bytes, put through the public operation of the sealing modulus (the development
// deployment's), which the handle's sealing key undoes. For each class against the reference:
// the median of the paired differences (same round), the sign test on them (sub-tick differences
// add up over rounds, and preemption hits either side alike), and Welch's t over the timings
// below each of a series of percentiles of the two classes together (cropping the tail that
// interrupts add). A statistic of 6 or more tells a class apart.
//
//   talvex_peer_timing [-n ROUNDS] [--size BYTES] [--cpu N] [--seed N]
//
// Exit status: 0 when no refusal is told apart from the reference; 1 when one is; 2 on a usage
// error, when nothing was measured, when the A/A control is told apart (the measurement is
// unsound), or when in 20,000 rounds or more the opening is not told apart (the check is blind).
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "peer/tests/support/rsa_blocks.h"
#include "cycle_timer.h"
#include "talvex_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_test::BlockKind;

constexpr double kThreshold = 6.0;
// Rounds whose envelopes are made together, then timed.
constexpr size_t kBatch = 500;
// Below this many rounds the opening's being told apart is not required.
constexpr size_t kPowerRounds = 20000;
// Welch's t over the timings below these percentiles of the two classes together (1 = all).
constexpr double kCrops[] = {1.0, 0.99, 0.95, 0.9, 0.75, 0.5, 0.25};

struct Class {
  const char* name;
  BlockKind kind;
  enum Role { kReference, kControl, kRefusal, kOpening } role;
};
const Class kClasses[] = {
    {"first byte (reference)", BlockKind::kFirstByte, Class::kReference},
    {"first byte (A/A control)", BlockKind::kFirstByte, Class::kControl},
    {"type byte", BlockKind::kTypeByte, Class::kRefusal},
    {"separator at 2", BlockKind::kSeparatorAt2, Class::kRefusal},
    {"separator at 10", BlockKind::kSeparatorAt10, Class::kRefusal},
    {"separator at 12", BlockKind::kSeparatorAt12, Class::kRefusal},
    {"separator at 64", BlockKind::kSeparatorAt64, Class::kRefusal},
    {"no separator", BlockKind::kNoSeparator, Class::kRefusal},
    {"length out of range", BlockKind::kLengthOutOfRange, Class::kRefusal},
    {"padding not zero", BlockKind::kPaddingNotZero, Class::kRefusal},
    {"opens", BlockKind::kOpens, Class::kOpening},
};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

using talvex_bench::now;

// Timer ticks per nanosecond, against the monotonic clock over 200 ms.
double ticks_per_ns() {
  const auto c0 = std::chrono::steady_clock::now();
  const uint64_t t0 = now();
  while (std::chrono::steady_clock::now() - c0 < std::chrono::milliseconds(200)) {
  }
  const uint64_t t1 = now();
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - c0).count();
  return static_cast<double>(t1 - t0) / ns;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t h = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h), v.end());
  return v[h];
}

double percentile(std::vector<double> v, double p) {
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

struct Moments {
  double n = 0, mean = 0, m2 = 0;
  void add(double x) {
    n += 1;
    const double d = x - mean;
    mean += d / n;
    m2 += d * (x - mean);
  }
  double variance() const { return n > 1 ? m2 / (n - 1) : 0; }
};

// Welch's t of b against a; NaN when neither has any spread.
double welch(const Moments& a, const Moments& b) {
  return (b.mean - a.mean) / std::sqrt(a.variance() / a.n + b.variance() / b.n);
}

struct Figures {
  double median_ns = 0;   // of the class's own timings
  double paired_ns = 0;   // median of (class - reference) over the rounds
  double sign_z = 0;      // sign test on those differences, ties dropped
  double welch_t = 0;     // the largest |t| over the crops (sign kept)
  double crop = 1;        // where it was found
  bool measured = false;  // some spread, some untied pairs
  double score() const { return std::max(std::fabs(sign_z), std::fabs(welch_t)); }
};

Figures compare(const std::vector<double>& ref, const std::vector<double>& cls) {
  Figures f;
  f.median_ns = median(cls);
  std::vector<double> d(cls.size());
  double pos = 0, neg = 0;
  for (size_t r = 0; r < cls.size(); ++r) {
    d[r] = cls[r] - ref[r];
    pos += d[r] > 0;
    neg += d[r] < 0;
  }
  f.paired_ns = median(d);
  if (pos + neg > 0) f.sign_z = (pos - neg) / std::sqrt(pos + neg);
  std::vector<double> both(ref);
  both.insert(both.end(), cls.begin(), cls.end());
  bool spread = false;
  for (double p : kCrops) {
    const double cut = p >= 1.0 ? INFINITY : percentile(both, p);
    Moments a, b;
    for (double x : ref) {
      if (x < cut || p >= 1.0) a.add(x);
    }
    for (double x : cls) {
      if (x < cut || p >= 1.0) b.add(x);
    }
    if (a.n < 100 || b.n < 100) continue;
    const double t = welch(a, b);
    if (std::isnan(t)) continue;
    spread = true;
    if (std::fabs(t) > std::fabs(f.welch_t)) {
      f.welch_t = t;
      f.crop = p;
    }
  }
  f.measured = spread && pos + neg > 0;
  return f;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return in ? a + " " + b + " " + c : "unknown";
}

int usage() {
  std::fprintf(stderr,
               "usage: talvex_peer_timing [-n ROUNDS] [--size BYTES] [--cpu N] [--seed N]\n");
  return 2;
}

bool parse_count(const char* s, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t rounds = 200000, size = 128, seed = 0;
  long cpu = -1;
  bool seeded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    uint64_t v = 0;
    if (i + 1 >= argc || !parse_count(argv[i + 1], &v)) return usage();
    ++i;
    if (a == "-n" && v >= 200) {
      rounds = v;
    } else if (a == "--size" && (v == 128 || (v > 128 && v <= (1u << 20) && (v - 32) % 16 == 0))) {
      size = v;
    } else if (a == "--cpu" && v < CPU_SETSIZE) {
      cpu = static_cast<long>(v);
    } else if (a == "--seed") {
      seed = v;
      seeded = true;
    } else {
      return usage();
    }
  }
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      std::perror("talvex_peer_timing: sched_setaffinity");
      return 2;
    }
  }
  cpu_set_t mask;
  const int cpus = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : -1;

  const std::string dir = TALVEX_DEV_DEPLOYMENT_DIR;
  const std::string dep = dir + "/deployment.json", key = dir + "/seal-key.pem";
  talvex_peer_config c{};
  c.deployment_file = dep.c_str();
  c.seal_key_file = key.c_str();
  talvex_peer* peer = nullptr;
  talvex_peer_error err{};
  if (talvex_peer_new(&c, &peer, &err) != TALVEX_PEER_OK) {
    std::fprintf(stderr, "talvex_peer_timing: %s\n", err.message);
    return 2;
  }
  // The sealing modulus, from the deployment file: its hexadecimal digits after "seal_modulus".
  Bytes modulus;
  {
    std::ifstream in(dep);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"seal_modulus\"");
    const size_t x = at == std::string::npos ? at : text.find("0x", at);
    for (size_t i = x == std::string::npos ? text.size() : x + 2; i + 1 < text.size(); i += 2) {
      auto digit = [](char ch) {
        return ch >= '0' && ch <= '9'   ? ch - '0'
               : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
               : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                        : -1;
      };
      const int hi = digit(text[i]), lo = digit(text[i + 1]);
      if (hi < 0 || lo < 0) break;
      modulus.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }
  if (modulus.size() != 128) {
    std::fprintf(stderr, "talvex_peer_timing: no 128-byte seal_modulus in %s\n", dep.c_str());
    return 2;
  }

  if (!seeded)
    seed = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  std::mt19937_64 rng(seed);
  peer_test::PublicOp seal_op(modulus.data());
  const double tpn = ticks_per_ns();

  std::printf(
      "peer RSA opening, %llu-byte envelopes: %llu rounds of %zu classes in random order; "
      "seed %llu\n",
      static_cast<unsigned long long>(size), static_cast<unsigned long long>(rounds), kClassCount,
      static_cast<unsigned long long>(seed));
  std::printf("CPUs this process may run on: %d%s; load average %s; %.3f timer ticks per ns\n",
              cpus, cpus == 1 ? "" : " (NOT PINNED: use --cpu N or taskset -c N)",
              load_average().c_str(), tpn);
  std::fflush(stdout);

  // ns[k][r]: class k's call in round r. A batch's envelopes lie in one buffer in the order of
  // their calls, each on cache lines of its own, so that where an envelope lies and what the
  // caches hold of it say nothing about its class.
  std::vector<std::vector<double>> ns(kClassCount, std::vector<double>(rounds));
  const size_t stride = (size + 63) / 64 * 64;
  Bytes pool(kBatch * kClassCount * stride + 64);
  uint8_t* const slots = pool.data() + (64 - reinterpret_cast<uintptr_t>(pool.data()) % 64) % 64;
  std::vector<size_t> order(kBatch * kClassCount);
  Bytes out(size), rest;
  uint64_t unexpected = 0;
  for (uint64_t r0 = 0; r0 < rounds; r0 += kBatch) {
    const size_t batch = static_cast<size_t>(std::min<uint64_t>(kBatch, rounds - r0));
    for (size_t r = 0; r < batch; ++r) {
      size_t* call = &order[r * kClassCount];
      for (size_t k = 0; k < kClassCount; ++k) call[k] = k;
      std::shuffle(call, call + kClassCount, rng);
      for (size_t j = 0; j < kClassCount; ++j) {
        const Bytes block = peer_test::make_block(kClasses[call[j]].kind, size, rng, &rest);
        uint8_t* e = slots + (r * kClassCount + j) * stride;
        if (!seal_op.apply(block.data(), e)) {
          std::fprintf(stderr, "talvex_peer_timing: the public operation failed\n");
          return 2;
        }
        std::copy(rest.begin(), rest.end(), e + 128);
      }
    }
    for (size_t i = 0; i < batch * kClassCount; ++i) {
      const size_t k = order[i];
      const uint8_t* e = slots + i * stride;
      size_t len = 0;
      const uint64_t t0 = now();
      const int status =
          talvex_peer_open_rsa(peer, e, size, 0, out.data(), out.size(), &len, nullptr, nullptr);
      const uint64_t t1 = now();
      ns[k][r0 + i / kClassCount] = static_cast<double>(t1 - t0) / tpn;
      unexpected += (status == TALVEX_PEER_OK) != (kClasses[k].role == Class::kOpening);
    }
  }
  talvex_peer_free(peer);
  if (unexpected > 0) {
    std::fprintf(stderr,
                 "talvex_peer_timing: %llu envelopes did not open or refuse as their class "
                 "should\n",
                 static_cast<unsigned long long>(unexpected));
    return 2;
  }

  std::printf(
      "\n| class | median ns | paired median difference ns | sign-test z | max Welch t | "
      "at crop | verdict |\n|---|---|---|---|---|---|---|\n");
  std::printf("| %s | %.0f | - | - | - | - | the pairs' other side |\n", kClasses[0].name,
              median(ns[0]));
  int told_apart = 0, unsound = 0;
  for (size_t k = 1; k < kClassCount; ++k) {
    const Figures f = compare(ns[0], ns[k]);
    const bool apart = f.score() >= kThreshold;
    const char* verdict;
    if (!f.measured) {
      verdict = "NOTHING MEASURED (no spread, or every pair tied)";
      ++unsound;
    } else if (kClasses[k].role == Class::kControl) {
      verdict = apart ? "CONTROL TOLD APART: the measurement is unsound" : "noise floor";
      unsound += apart;
    } else if (kClasses[k].role == Class::kOpening) {
      if (apart) {
        verdict = "told apart (it opens: the check sees this much)";
      } else if (rounds >= kPowerRounds) {
        verdict = "NOT TOLD APART: the check is blind";
        ++unsound;
      } else {
        verdict = "not told apart (too few rounds to require it)";
      }
    } else {
      verdict = apart ? "FAIL: told apart" : "ok";
      told_apart += apart;
    }
    char crop[16];
    std::snprintf(crop, sizeof crop, f.crop >= 1.0 ? "all" : "%.0f %%", 100 * f.crop);
    std::printf("| %s | %.0f | %+.1f | %+.2f | %+.2f | %s | %s |\n", kClasses[k].name, f.median_ns,
                f.paired_ns, f.sign_z, f.welch_t, crop, verdict);
  }
  // Every two refusals against each other, the reference among them: the largest statistic.
  double worst = 0;
  size_t wa = 0, wb = 0;
  for (size_t a = 0; a < kClassCount; ++a) {
    for (size_t b = a + 1; b < kClassCount; ++b) {
      if (kClasses[a].role == Class::kOpening || kClasses[b].role == Class::kOpening) continue;
      if (kClasses[a].role == Class::kReference) continue;  // in the table already
      const Figures f = compare(ns[a], ns[b]);
      if (f.score() > worst) {
        worst = f.score();
        wa = a;
        wb = b;
      }
    }
  }
  const bool pair_apart = worst >= kThreshold;
  told_apart += pair_apart;
  std::printf("\nlargest statistic between two other refused classes: %.2f (%s against %s)%s\n",
              worst, kClasses[wb].name, kClasses[wa].name, pair_apart ? ": FAIL: told apart" : "");
  std::printf("\n%s\n", unsound ? "UNSOUND: see the verdicts above"
                        : told_apart
                            ? "FAIL: a refusal is told apart from the reference by its time"
                            : "ok: no refusal told apart (|z| and |t| below 6)");
  if (unsound) return 2;
  return told_apart ? 1 : 0;
}
