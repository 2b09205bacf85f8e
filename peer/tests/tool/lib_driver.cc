// Test driver: the library's envelope operations on standard input and output, driven the way
// its natives drive them, so that shell tests can pipe between the library and talvex-peer.
//
//   talvex-lib-driver aes-seal 1|2 KEYHEX   payload in, envelope out
//   talvex-lib-driver text-seal 1|2 KEYHEX  payload in, text out (no zero byte)
//   talvex-lib-driver rsa-seal KEYHEX       payload in, envelope out (sealing modulus)
//   talvex-lib-driver aes-open | text-open | rsa-open
//                                           envelope in; the session key in hex, a line end,
//                                           then the payload out; exit 1 if it does not open
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "peer/tests/support/lib_buffer.h"
#include "peer/tests/support/test_support.h"

namespace {

using peer_test::Bytes;
using peer_test::get_le32;
using peer_test::LibBuffer;
using peer_test::put_le32;

Bytes read_stdin() {
  Bytes data;
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.insert(data.end(), buf, buf + got);
  return data;
}

bool parse_key(const char* text, uint8_t key[16]) {
  peer_test::Bytes b;
  if (!peer_test::parse_hex(text, &b) || b.size() != 16) return false;
  std::memcpy(key, b.data(), 16);
  return true;
}

int write_out(const uint8_t* p, size_t n) {
  return std::fwrite(p, 1, n, stdout) == n && std::fflush(stdout) == 0 ? 0 : 1;
}

int opened(const uint8_t* key, const uint8_t* payload, uint32_t n) {
  for (int i = 0; i < 16; ++i) std::printf("%02x", key[i]);
  std::printf("\n");
  return write_out(payload, n);
}

int usage() {
  std::fprintf(stderr,
               "usage: talvex-lib-driver aes-seal|text-seal 1|2 KEYHEX, rsa-seal KEYHEX, "
               "aes-open, text-open, rsa-open\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  CipherContext* ctx = GA04();
  if (!ctx) return 1;
  const Bytes in = read_stdin();
  const uint32_t n = static_cast<uint32_t>(in.size());
  int rc = 1;
  if (cmd == "aes-seal" || cmd == "text-seal" || cmd == "rsa-seal") {
    const bool rsa = cmd == "rsa-seal";
    uint8_t key[16];
    const int version = rsa ? 0 : (argc == 4 ? std::atoi(argv[2]) : 0);
    if (argc != (rsa ? 3 : 4) || !parse_key(argv[argc - 1], key) ||
        (!rsa && version != 1 && version != 2)) {
      GA05(ctx);
      return usage();
    }
    const int32_t size = cmd == "aes-seal"    ? GA09(ctx, n)
                         : cmd == "text-seal" ? GA13(ctx, n)
                                              : GA17(ctx, n);
    LibBuffer work(size > 0 ? static_cast<size_t>(size) : 0);
    uint8_t* buf = size > 0 ? work.get() : nullptr;
    if (buf) {
      put_le32(buf, n);
      std::memcpy(buf + (rsa ? 16 : 4), key, 16);
      std::memcpy(buf + (rsa ? 32 : 20), in.data(), n);
      const uint32_t s = static_cast<uint32_t>(size);
      int32_t r = rsa                 ? GA18(ctx, buf, s)
                  : cmd == "aes-seal" ? (version == 1 ? GA10(ctx, buf, s) : GA11(ctx, buf, s))
                                      : (version == 1 ? GA14(ctx, buf, s) : GA15(ctx, buf, s));
      if (r == 0) rc = write_out(buf, cmd == "text-seal" ? s - 1 : s);
    }
  } else if (cmd == "aes-open" || cmd == "rsa-open" || cmd == "text-open") {
    const bool text = cmd == "text-open";
    LibBuffer work(in.size() + (text ? 1 : 0));
    uint8_t* buf = work.get();
    if (buf) {
      std::memcpy(buf, in.data(), n);
      int32_t r;
      if (text) {
        buf[n] = 0;
        r = GA16(ctx, buf);
      } else {
        r = cmd == "aes-open" ? GA12(ctx, buf, n) : GA20(ctx, buf, n);
      }
      const bool rsa = cmd == "rsa-open";
      if (r == 0) rc = opened(buf + (rsa ? 16 : 4), buf + (rsa ? 32 : 20), get_le32(buf));
    }
  } else {
    GA05(ctx);
    return usage();
  }
  GA05(ctx);
  return rc;
}
