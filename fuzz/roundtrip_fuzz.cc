// Seals fuzzer-chosen payloads under fuzzer-chosen session keys and checks that opening gives
// them back. Input: one operation byte, a 16-byte session key, a 4-byte B64 variant, then the
// payload (at least one byte). Operations: version 1 AES envelope (GA10, GA12), version 1 text
// envelope (GA14, GA16), version 2 AES envelope (GA11; refused by GA12, opened by the peer
// module), RSA envelope (GA18; opened by the peer module with the sealing key), and the B64 codec
// at the given variant (GC02, GC03).
#include <vector>

#include "aes/aes.h"
#include "b64/b64.h"
#include "crc/crc.h"
#include "support/dev_keys.h"
#include "fuzz/fuzz_support.h"
#ifdef TALVEX_FUZZ_HAVE_PEER
#include "peer/peer.h"
#endif

namespace {

#ifdef TALVEX_FUZZ_HAVE_PEER
peer::Deployment g_deployment;
peer::PrivateKey* g_sealKey = nullptr;

// The peer module opens what the library sealed: the same version, session key and payload.
void check_peer_opened(bool opened, const peer::Opened& out, const std::string& error, int version,
                       const uint8_t* key, const uint8_t* payload, uint32_t n) {
  if (!opened) fprintf(stderr, "peer refused: %s\n", error.c_str());
  FUZZ_CHECK(opened);
  FUZZ_CHECK(out.version == version);
  FUZZ_CHECK(memcmp(out.session_key.data(), key, 16) == 0);
  FUZZ_CHECK(out.payload.size() == n && memcmp(out.payload.data(), payload, n) == 0);
  FUZZ_CHECK(out.padding_zero);
}

void peer_open_aes(const uint8_t* sealed, size_t size, int version, const uint8_t* key,
                   const uint8_t* payload, uint32_t n) {
  peer::Opened out;
  std::string error;
  const bool ok = peer::aes_open(g_deployment, peer::Bytes(sealed, sealed + size), &out, &error);
  check_peer_opened(ok, out, error, version, key, payload, n);
}
#endif

// The plain AES envelope form of the payload: length, session key, payload, zero padding.
std::vector<uint8_t> plain_aes(const uint8_t* key, const uint8_t* payload, uint32_t n,
                               uint32_t size) {
  std::vector<uint8_t> plain(size, 0);
  talvex_test::Store32(plain.data(), n);
  memcpy(plain.data() + 4, key, 16);
  memcpy(plain.data() + 20, payload, n);
  return plain;
}

void aes_v1(CipherContext* ctx, const uint8_t* key, const uint8_t* payload, uint32_t n) {
  const int32_t size = GA09(ctx, n);
  FUZZ_CHECK(size == static_cast<int32_t>(((n + 15u) & ~15u) + 20u));
  const std::vector<uint8_t> plain = plain_aes(key, payload, n, static_cast<uint32_t>(size));
  uint8_t* buf = fuzz_support::heap_copy(plain.data(), plain.size());
  FUZZ_CHECK(GA10(ctx, buf, static_cast<uint32_t>(size)) == 0);
  // The same key and payload always seal to the same bytes.
  uint8_t* again = fuzz_support::heap_copy(plain.data(), plain.size());
  FUZZ_CHECK(GA10(ctx, again, static_cast<uint32_t>(size)) == 0);
  FUZZ_CHECK(memcmp(buf, again, plain.size()) == 0);
  free(again);
#ifdef TALVEX_FUZZ_HAVE_PEER
  peer_open_aes(buf, plain.size(), 1, key, payload, n);
#endif
  FUZZ_CHECK(GA12(ctx, buf, static_cast<uint32_t>(size)) == 0);
  FUZZ_CHECK(memcmp(buf, plain.data(), plain.size()) == 0);
  free(buf);
}

void text_v1(CipherContext* ctx, const uint8_t* key, const uint8_t* payload, uint32_t n) {
  const int32_t size = GA09(ctx, n);
  const int32_t textSize = GA13(ctx, n);
  FUZZ_CHECK(textSize == static_cast<int32_t>(4u * ((static_cast<uint32_t>(size) + 2u) / 3u) + 2u));
  const std::vector<uint8_t> plain = plain_aes(key, payload, n, static_cast<uint32_t>(size));
  std::vector<uint8_t> work(static_cast<size_t>(textSize), 0);
  memcpy(work.data(), plain.data(), plain.size());
  uint8_t* buf = fuzz_support::heap_copy(work.data(), work.size());
  FUZZ_CHECK(GA14(ctx, buf, static_cast<uint32_t>(textSize)) == 0);
  FUZZ_CHECK(buf[textSize - 1] == 0);
  FUZZ_CHECK(memchr(buf, 0, static_cast<size_t>(textSize) - 1) == nullptr);
  // What is sent is the text without its zero byte; the receiver terminates it again.
  size_t textLen = 0;
  uint8_t* received = fuzz_support::text_copy(buf, static_cast<size_t>(textSize) - 1, &textLen);
  FUZZ_CHECK(textLen == static_cast<size_t>(textSize) - 1);
#ifdef TALVEX_FUZZ_HAVE_PEER
  {
    peer::Opened out;
    std::string error;
    const bool ok = peer::text_open(
        g_deployment, std::string(reinterpret_cast<const char*>(received), textLen), &out, &error);
    check_peer_opened(ok, out, error, 1, key, payload, n);
  }
#endif
  FUZZ_CHECK(GA16(ctx, received) == 0);
  FUZZ_CHECK(memcmp(received, plain.data(), plain.size()) == 0);
  free(received);
  free(buf);
}

void aes_v2(CipherContext* ctx, const uint8_t* key, const uint8_t* payload, uint32_t n) {
  const int32_t size = GA09(ctx, n);
  const std::vector<uint8_t> plain = plain_aes(key, payload, n, static_cast<uint32_t>(size));
  uint8_t* buf = fuzz_support::heap_copy(plain.data(), plain.size());
  FUZZ_CHECK(GA11(ctx, buf, static_cast<uint32_t>(size)) == 0);
  const std::vector<uint8_t> sealed(buf, buf + size);
  FUZZ_CHECK(GA12(ctx, buf, static_cast<uint32_t>(size)) == -1);
  FUZZ_CHECK(memcmp(buf, sealed.data(), sealed.size()) == 0);
  free(buf);
#ifdef TALVEX_FUZZ_HAVE_PEER
  peer_open_aes(sealed.data(), sealed.size(), 2, key, payload, n);
#else
  (void)key;
  (void)payload;
#endif
}

#ifndef TALVEX_FUZZ_HAVE_PEER
// Opens a sealed RSA envelope the way its recipient does: the type 2 block with the private key
// of the sealing modulus, then the payload with the primitives; checks every recovered field.
void open_rsa_with_private_key(CipherContext* ctx, const std::vector<uint8_t>& sealed,
                               const uint8_t* key, const uint8_t* payload, uint32_t n) {
  uint8_t block[128];
  dev_keys::private_op(dev_keys::kSeal, sealed.data(), block);
  FUZZ_CHECK(block[0] == 0 && block[1] == 2 && block[11] == 0);
  for (int i = 2; i < 11; ++i) FUZZ_CHECK(block[i] != 0);
  FUZZ_CHECK(talvex_test::Load32(block + 12) == n);
  std::vector<uint8_t> region(sealed.size() - 32);
  memcpy(region.data(), block + 32, 96);
  memcpy(region.data() + 96, sealed.data() + 128, sealed.size() - 128);
  uint8_t mixed[16];
  memcpy(mixed, block + 16, 16);
  GB03(ctx->aesContext, region.data(), n, mixed);
  FUZZ_CHECK(memcmp(region.data(), payload, n) == 0);
  for (size_t i = n; i < region.size(); ++i) FUZZ_CHECK(region[i] == 0);
  uint32_t lanes[4];
  GE02(payload, n, lanes, ctx->crcTable);
  for (int k = 0; k < 4; ++k) {
    FUZZ_CHECK((talvex_test::Load32(mixed + 4 * k) ^ lanes[3 - k]) ==
               talvex_test::Load32(key + 4 * k));
  }
}

#endif

void rsa(CipherContext* ctx, const uint8_t* key, const uint8_t* payload, uint32_t n) {
  const int32_t size = GA17(ctx, n);
  FUZZ_CHECK(size >= 128);
  std::vector<uint8_t> plain(static_cast<size_t>(size), 0);
  talvex_test::Store32(plain.data(), n);
  memcpy(plain.data() + 16, key, 16);
  memcpy(plain.data() + 32, payload, n);
  uint8_t* buf = fuzz_support::heap_copy(plain.data(), plain.size());
  FUZZ_CHECK(GA18(ctx, buf, static_cast<uint32_t>(size)) == 0);
  const std::vector<uint8_t> sealed(buf, buf + size);
  free(buf);
#ifdef TALVEX_FUZZ_HAVE_PEER
  peer::Opened out;
  std::string error;
  const bool ok = peer::rsa_open(*g_sealKey, sealed, &out, &error);
  check_peer_opened(ok, out, error, 0, key, payload, n);
  (void)ctx;
#else
  open_rsa_with_private_key(ctx, sealed, key, payload, n);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef TALVEX_FUZZ_HAVE_PEER
  std::string error;
  const std::string dir = TALVEX_DEV_DEPLOYMENT_DIR;
  if (!peer::load_deployment(dir + "/deployment.json", &g_deployment, &error) ||
      (g_sealKey = peer::load_private_key(dir + "/seal-key.pem", g_deployment, peer::KeyRole::kSeal,
                                          &error)) == nullptr) {
    fprintf(stderr, "roundtrip: %s\n", error.c_str());
    abort();
  }
#else
  dev_keys::load(TALVEX_DEV_DEPLOYMENT_DIR);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 22 || size > 0x100000u) return 0;
  CipherContext* ctx = fuzz_support::shared_context();
  const uint8_t* key = data + 1;
  const uint32_t variant = talvex_test::Load32(data + 17);
  const uint8_t* payload = data + 21;
  const uint32_t n = static_cast<uint32_t>(size - 21);
  switch (data[0] % 5u) {
    case 0:
      aes_v1(ctx, key, payload, n);
      break;
    case 1:
      text_v1(ctx, key, payload, n);
      break;
    case 2:
      aes_v2(ctx, key, payload, n);
      break;
    case 3:
      rsa(ctx, key, payload, n);
      break;
    default:
      fuzz_support::check_b64_round_trip(payload, n, variant);
      break;
  }
  return 0;
}
