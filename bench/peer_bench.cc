// The peer library's speed on one core, next to the device library's own opening (GA12) in
// the same process: AES envelopes of 16 bytes (envelopes a second) and of 1 MiB (bytes a
// second), opened and sealed through the C interface, the 1 MiB opening at every placement of
// the caller's buffer against the envelope within 64 bytes (modulo 4096), and the RSA envelope
// for scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "envelope/envelope.h"
#include "talvex_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDev = TALVEX_DEV_DEPLOYMENT_DIR;

// Seeds the generator with n, so one size gives the same bytes in each call and each run. Two
// calls with the same size return equal buffers.
Bytes noise(size_t n) {
  std::mt19937 rng(static_cast<uint32_t>(n));
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The handle every peer benchmark shares, with both keys.
const talvex_peer* Peer() {
  // Built once, on the first call, and kept until the process ends. A failure aborts the whole
  // run, since no peer benchmark can work without the handle.
  static talvex_peer* peer = [] {
    // These strings own the characters that c points to and die when the lambda returns, so the
    // pointers are good only during talvex_peer_new.
    const std::string dep = kDev + "/deployment.json", seal = kDev + "/seal-key.pem",
                      open = kDev + "/open-key.pem";
    talvex_peer_config c{};
    c.deployment_file = dep.c_str();
    c.seal_key_file = seal.c_str();
    c.open_key_file = open.c_str();
    talvex_peer* p = nullptr;
    talvex_peer_error err{};
    if (talvex_peer_new(&c, &p, &err) != TALVEX_PEER_OK) {
      std::fprintf(stderr, "peer: %s\n", err.message);
      std::abort();
    }
    return p;
  }();
  return peer;
}

// Counts payload bytes only, without the envelope's own overhead, and one item per iteration. At n
// = 16, 1000 iterations report 16000 bytes and 1000 envelopes.
void Report(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Seals one envelope outside the timed loop, then opens it over and over. Input and output are
// separate buffers, so nothing has to be put back between iterations, unlike in BM_GA12.
void BM_PeerOpenAes(benchmark::State& state, size_t n) {
  const Bytes payload = noise(n);
  Bytes envelope(talvex_peer_sealed_size(TALVEX_PEER_AES, n)), out(envelope.size());
  size_t len = 0;
  if (talvex_peer_seal_aes(Peer(), 1, payload.data(), n, envelope.data(), envelope.size(), &len,
                           nullptr) != TALVEX_PEER_OK) {
    state.SkipWithError("seal refused");
    return;
  }
  int r = 0;
  for (auto _ : state) {
    // OR-ing the statuses keeps a failure from any iteration visible after the loop; a plain
    // assignment would show only the last call's.
    r |= talvex_peer_open_aes(Peer(), envelope.data(), envelope.size(), 0, out.data(), out.size(),
                              &len, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  // The seal also wrote len; by now it holds what the last opening reported, which must be the
  // payload size.
  if (r != TALVEX_PEER_OK || len != n) state.SkipWithError("open refused");
  Report(state, n);
}

// The same opening with the envelope and the caller's buffer placed against each other: the
// buffer `rel` bytes past a multiple of 4096 from the envelope (both in one block, 16 bytes past
// a page as a large malloc block lies, and far enough apart not to overlap). rel runs over 0 to
// 63; two back-to-back malloc calls of 1 MiB give 24 to 48. Where the two lie decided the speed
// of the copy the opening once made; the decryption straight into the buffer should not care.
void BM_PeerOpenAesAt(benchmark::State& state, size_t n, size_t rel) {
  const Bytes payload = noise(n);
  const size_t size = talvex_peer_sealed_size(TALVEX_PEER_AES, n);
  const size_t span = (size + 4095) / 4096 * 4096 + 4096;
  uint8_t* block = static_cast<uint8_t*>(std::aligned_alloc(4096, 2 * span + 4096));
  if (block == nullptr) {
    state.SkipWithError("no memory");
    return;
  }
  uint8_t* envelope = block + 16;
  uint8_t* out = envelope + span + rel;
  size_t len = 0;
  if (talvex_peer_seal_aes(Peer(), 1, payload.data(), n, envelope, size, &len, nullptr) !=
      TALVEX_PEER_OK) {
    std::free(block);
    state.SkipWithError("seal refused");
    return;
  }
  int r = 0;
  for (auto _ : state) {
    r |= talvex_peer_open_aes(Peer(), envelope, size, 0, out, size, &len, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  if (r != TALVEX_PEER_OK || len != n || std::memcmp(out, payload.data(), n) != 0) {
    state.SkipWithError("open refused or wrong");
  }
  std::free(block);
  Report(state, n);
}

// The envelope and the buffer from two malloc calls one after the other, as a service written
// the obvious way has them.
void BM_PeerOpenAesMalloc(benchmark::State& state, size_t n) {
  const Bytes payload = noise(n);
  const size_t size = talvex_peer_sealed_size(TALVEX_PEER_AES, n);
  uint8_t* envelope = static_cast<uint8_t*>(std::malloc(size));
  uint8_t* out = static_cast<uint8_t*>(std::malloc(size));
  size_t len = 0;
  if (envelope == nullptr || out == nullptr ||
      talvex_peer_seal_aes(Peer(), 1, payload.data(), n, envelope, size, &len, nullptr) !=
          TALVEX_PEER_OK) {
    std::free(envelope);
    std::free(out);
    state.SkipWithError("no memory, or seal refused");
    return;
  }
  state.SetLabel(
      "buffer at +" +
      std::to_string((reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(envelope)) %
                     4096) +
      " modulo 4096");
  int r = 0;
  for (auto _ : state) {
    r |= talvex_peer_open_aes(Peer(), envelope, size, 0, out, size, &len, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  if (r != TALVEX_PEER_OK || len != n) state.SkipWithError("open refused");
  std::free(envelope);
  std::free(out);
  Report(state, n);
}

// The payload is const and the envelope is a separate buffer, so each iteration seals the same
// plaintext over the previous result.
void BM_PeerSealAes(benchmark::State& state, size_t n) {
  const Bytes payload = noise(n);
  Bytes envelope(talvex_peer_sealed_size(TALVEX_PEER_AES, n));
  size_t len = 0;
  int r = 0;
  for (auto _ : state) {
    r |= talvex_peer_seal_aes(Peer(), 1, payload.data(), n, envelope.data(), envelope.size(), &len,
                              nullptr);
    benchmark::ClobberMemory();
  }
  if (r != TALVEX_PEER_OK) state.SkipWithError("seal refused");
  Report(state, n);
}

void BM_PeerOpenText(benchmark::State& state, size_t n) {
  const Bytes payload = noise(n);
  // The string is filled to its full size first because the seal writes straight into its storage
  // through &text[0].
  std::string text(talvex_peer_sealed_size(TALVEX_PEER_TEXT, n), '\0');
  Bytes out(text.size());
  size_t len = 0;
  if (talvex_peer_seal_text(Peer(), 1, payload.data(), n, &text[0], text.size(), &len, nullptr) !=
      TALVEX_PEER_OK) {
    state.SkipWithError("seal refused");
    return;
  }
  int r = 0;
  for (auto _ : state) {
    r |= talvex_peer_open_text(Peer(), text.data(), text.size(), 0, out.data(), out.size(), &len,
                               nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  if (r != TALVEX_PEER_OK) state.SkipWithError("open refused");
  Report(state, n);
}

void BM_PeerOpenRsa(benchmark::State& state, size_t n) {
  // Sealed by the device library for the sealing modulus (GA18), opened with the private key.
  CipherContext* ctx = GA04();
  const uint32_t size = static_cast<uint32_t>(GA17(ctx, static_cast<uint32_t>(n)));
  uint8_t* buf = static_cast<uint8_t*>(_aligned4_malloc(size));
  // Zeroing also covers the bytes after the payload, which the copies below leave untouched.
  std::memset(buf, 0, size);
  talvex::store32le(buf, static_cast<uint32_t>(n));
  talvex::store32le(buf + 12, static_cast<uint32_t>(n));
  std::memcpy(buf + 16, noise(16).data(), 16);
  std::memcpy(buf + 32, noise(n).data(), n);
  // After SkipWithError the timed loop runs no iterations, so control can fall through to the
  // frees below.
  if (GA18(ctx, buf, size) != 0) state.SkipWithError("GA18 refused");
  // Copies the sealed bytes out, so the device library's buffer and context can be released before
  // timing starts.
  Bytes envelope(buf, buf + size), out(size);
  _aligned4_free(buf);
  GA05(ctx);
  size_t len = 0;
  int r = 0;
  for (auto _ : state) {
    r |= talvex_peer_open_rsa(Peer(), envelope.data(), envelope.size(), 0, out.data(), out.size(),
                              &len, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  if (r != TALVEX_PEER_OK) state.SkipWithError("open refused");
  Report(state, n);
}

// The device library's opening of the same envelope, in place, the header put back before
// every call.
void BM_GA12(benchmark::State& state, size_t n) {
  CipherContext* ctx = GA04();
  const uint32_t size = static_cast<uint32_t>(GA09(ctx, static_cast<uint32_t>(n)));
  uint8_t* buf = static_cast<uint8_t*>(_aligned4_malloc(size));
  std::memset(buf, 0, size);
  // Plain layout that GA10 seals in place: length word at 0, 16-byte session key at 4, payload at
  // 20.
  talvex::store32le(buf, static_cast<uint32_t>(n));
  std::memcpy(buf + 4, noise(16).data(), 16);
  std::memcpy(buf + 20, noise(n).data(), n);
  if (GA10(ctx, buf, size) != 0) state.SkipWithError("GA10 refused");
  // Length word and session key, 4 + 16 = 20 bytes, saved in sealed form because GA12 works in
  // place.
  uint8_t header[20];
  std::memcpy(header, buf, 20);
  int32_t r = 0;
  for (auto _ : state) {
    // Only the header is restored. From the second iteration on, GA12 decrypts the bytes the
    // previous call left, so r shows that the call was accepted, not that the payload is right.
    std::memcpy(buf, header, 20);
    r |= GA12(ctx, buf, size);
    benchmark::ClobberMemory();
  }
  if (r != 0) state.SkipWithError("GA12 refused");
  _aligned4_free(buf);
  GA05(ctx);
  Report(state, n);
}

template <typename F>
void Register(const char* name, size_t n, F fn) {
  // The shift drops any remainder: 1 << 20 gives "1M", but so would 1.5 MiB, so sizes from 1 MiB
  // up should be whole MiB to keep names distinct.
  const std::string size = n >= 1024 * 1024 ? std::to_string(n >> 20) + "M" : std::to_string(n);
  benchmark::RegisterBenchmark((std::string(name) + "/" + size).c_str(), fn, n);
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t n : {size_t{16}, size_t{1} << 20}) {
    Register("PeerOpenAes", n, BM_PeerOpenAes);
    Register("GA12", n, BM_GA12);
    Register("PeerSealAes", n, BM_PeerSealAes);
    Register("PeerOpenText", n, BM_PeerOpenText);
  }
  const size_t mib = size_t{1} << 20;
  Register("PeerOpenAesMalloc", mib, BM_PeerOpenAesMalloc);
  for (size_t rel = 0; rel < 64; ++rel) {
    benchmark::RegisterBenchmark(("PeerOpenAes/1M/+" + std::to_string(rel)).c_str(),
                                 BM_PeerOpenAesAt, mib, rel);
  }
  Register("PeerOpenRsa", 16, BM_PeerOpenRsa);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
