// Writes the fuzz targets' seed corpora and the hostile-input fixtures of the Java tests, all made
// with the library itself (and the development private keys for RSA envelopes the library
// opens), so that no opaque blob is kept in the source tree. Usage: seedgen OUTDIR. Creates
// OUTDIR/<target>/seed-NNN for every fuzz target and OUTDIR/jni/rsa-open-N.{env,plain}.
// Session keys and payloads come from a fixed generator: every build writes the same files.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "aes/aes.h"
#include "b64/b64.h"
#include "envelope/envelope.h"
#include "support/dev_keys.h"
#include "support/test_bytes.h"

namespace {

using talvex_test::Bytes;
using talvex_test::Fatal;
using talvex_test::HeapBuf;
using talvex_test::Store32;

// The generator's only state. It must start nonzero, since shifting and XORing zero gives zero for
// good. Every draw moves it on, so adding, removing or reordering a call that draws bytes changes
// every seed and fixture written after it.
uint32_t g_state = 0x2545F491u;

uint8_t next_byte() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 17;
  g_state ^= g_state << 5;
  return static_cast<uint8_t>(g_state >> 24);
}

// Bytes come from the shared state in call order, so two calls with the same n return different
// data.
Bytes random_bytes(size_t n) {
  Bytes b(n);
  for (auto& x : b) x = next_byte();
  return b;
}

// An existing path is accepted, so a second run can write over an earlier one. Only the last path
// component is created: parents must be made first.
void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fatal("cannot create " + path);
}

// Replaces any existing file. fclose is checked too, because buffered data may reach the disk only
// then and a full disk can show up that late.
void write_file(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    Fatal("cannot write " + path);
  }
}

struct Corpus {
  std::string dir;
  int count = 0;
  void add(const Bytes& seed) {
    char name[32];
    snprintf(name, sizeof name, "/seed-%03d", count++);
    write_file(dir + name, seed);
  }
};

// Joins the parts in order. The one-byte lists that callers put first become the mode byte of a
// seed.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// GC02 encodes in place, so the data is placed at the front of a buffer already grown to the
// text's full size. The last byte of that size is left out of the result.
Bytes b64_text(const Bytes& data, uint32_t variant) {
  const int32_t size = GC01(static_cast<uint32_t>(data.size()));
  Bytes buf(data);
  buf.resize(static_cast<size_t>(size));
  HeapBuf w(buf);
  if (GC02(w.data(), static_cast<uint32_t>(data.size()), variant) != size) Fatal("GC02 failed");
  return Bytes(w.data(), w.data() + static_cast<size_t>(size) - 1);
}

// Lays out the plain form (length at 0, session key at 4, payload at 20, zeros to the end) and
// seals it in place. GA09 gives the size of the whole envelope.
Bytes aes_envelope(CipherContext* ctx, const Bytes& payload, bool v2) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  Bytes buf(static_cast<size_t>(GA09(ctx, n)), 0);
  Store32(buf.data(), n);
  Bytes key = random_bytes(16);
  memcpy(buf.data() + 4, key.data(), 16);
  memcpy(buf.data() + 20, payload.data(), n);
  HeapBuf w(buf);
  if ((v2 ? GA11 : GA10)(ctx, w.data(), static_cast<uint32_t>(buf.size())) != 0)
    Fatal("AES seal failed");
  return Bytes(w.data(), w.data() + buf.size());
}

// The plain form is that of aes_envelope, but the buffer has the larger text size from GA13,
// because sealing expands it in place. The final byte is dropped; the text_open target terminates
// its text itself.
Bytes text_envelope(CipherContext* ctx, const Bytes& payload, bool v2) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  const int32_t t = GA13(ctx, n);
  Bytes buf(static_cast<size_t>(t), 0);
  Store32(buf.data(), n);
  Bytes key = random_bytes(16);
  memcpy(buf.data() + 4, key.data(), 16);
  memcpy(buf.data() + 20, payload.data(), n);
  HeapBuf w(buf);
  if ((v2 ? GA15 : GA14)(ctx, w.data(), static_cast<uint32_t>(t)) != 0) Fatal("text seal failed");
  return Bytes(w.data(), w.data() + static_cast<size_t>(t) - 1);
}

// The RSA envelope the library opens, before the private-key step: the recovered type 1 block
// (padding bytes pad, message 116 bytes) and the AES ciphertext after the first 96 bytes.
struct RsaPlain {
  Bytes block;
  Bytes tail;
};

// The plain form here has the length at both 0 and 12, the key at 16 and the payload at 32. GA64
// must run before GB02, while the payload is still plaintext, and the cipher key is read back from
// the buffer afterwards, as the block carries that one and not the key first drawn.
RsaPlain rsa_plain(CipherContext* ctx, const Bytes& payload, uint32_t pad) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  const int32_t r = GA17(ctx, n);
  Bytes buf(static_cast<size_t>(r), 0);
  Store32(buf.data(), n);
  Store32(buf.data() + 12, n);
  Bytes key = random_bytes(16);
  memcpy(buf.data() + 16, key.data(), 16);
  memcpy(buf.data() + 32, payload.data(), n);
  HeapBuf w(buf);
  GA64(ctx, w.data());
  uint8_t mixed[16];
  memcpy(mixed, w.data() + 16, 16);
  GB02(ctx->aesContext, w.data() + 32, n, mixed);
  RsaPlain out;
  out.block.assign(128, 0);
  out.block[1] = 1;
  // Padding bytes run from 0xFF down to 0xF8 and repeat, so none is zero and the zero left at sep
  // is the first one a scan from offset 2 meets.
  for (uint32_t i = 0; i < pad; ++i) out.block[2 + i] = static_cast<uint8_t>(0xFF - (i & 7u));
  // The message is the 116 bytes at offset 12; a padding other than 9 bytes shifts it.
  const uint32_t sep = 2 + pad;
  // Room left after the separator: pad 9 gives sep 11 and 116 bytes, an exact fit; pad 8 gives
  // 117, with a zero last byte; pad 124 gives 1, cutting the message. A pad above 125 would wrap
  // this below zero.
  const uint32_t len = 127 - sep;
  memcpy(out.block.data() + sep + 1, w.data() + 12, len < 116 ? len : 116);
  out.tail.assign(w.data() + 128, w.data() + r);
  return out;
}

// The block must be 128 bytes and start with 0 to lie below the modulus; rsa_plain ensures both.
Bytes sign(dev_keys::Which which, const Bytes& block) {
  Bytes out(128);
  dev_keys::private_op(which, block.data(), out.data());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fatal("usage: seedgen OUTDIR");
  const std::string root = argv[1];
  dev_keys::load(TALVEX_DEV_DEPLOYMENT_DIR);
  CipherContext* ctx = GA04();
  if (ctx == nullptr || GA60(ctx) != 0) Fatal("no context");
  make_dir(root);
  auto corpus = [&](const char* name) {
    Corpus c;
    c.dir = root + "/" + name;
    make_dir(c.dir);
    return c;
  };
  const uint32_t lengths[] = {1, 2, 3, 4, 5, 15, 16, 17, 32, 33, 80, 96, 97, 200};

  Corpus b64 = corpus("b64_decode");
  for (uint32_t n : lengths) {
    b64.add(concat({{0}, b64_text(random_bytes(n), 0)}));
    const uint32_t variant = 0x9E3779B9u * n;
    Bytes v(4);
    Store32(v.data(), variant);
    b64.add(concat({{1}, v, b64_text(random_bytes(n), variant)}));
  }

  Corpus aes = corpus("aes_open");
  Corpus text = corpus("text_open");
  Corpus natives = corpus("natives");
  for (uint32_t n : lengths) {
    const Bytes envelope = aes_envelope(ctx, random_bytes(n), false);
    const Bytes envelopeText = text_envelope(ctx, random_bytes(n), false);
    aes.add(envelope);
    text.add(envelopeText);
    natives.add(concat({{0}, envelope}));
    natives.add(concat({{1}, envelopeText}));
    natives.add(concat({{3}, b64_text(random_bytes(n), 0)}));
  }
  // Payloads long enough for the 256-bit loops (CRC from 256 bytes, AES from two blocks, whole
  // 16-block groups), each with a tail for the 128-bit ones.
  for (uint32_t n : {300u, 1000u}) {
    aes.add(aes_envelope(ctx, random_bytes(n), false));
    text.add(text_envelope(ctx, random_bytes(n), false));
  }
  aes.add(aes_envelope(ctx, random_bytes(40), true));
  // Payloads of 16, 31 and 32 blocks: every group of the 256-bit block loops.
  for (uint32_t n : {241u, 481u, 497u}) {
    const Bytes envelope = aes_envelope(ctx, random_bytes(n), false);
    aes.add(envelope);
    natives.add(concat({{0}, envelope}));
  }
  text.add(text_envelope(ctx, random_bytes(40), true));

  Corpus rsaOpen = corpus("rsa_open");
  Corpus rsaBlock = corpus("rsa_block");
  const std::string jni = root + "/jni";
  make_dir(jni);
  for (uint32_t n : lengths) {
    const Bytes payload = random_bytes(n);
    const RsaPlain plain = rsa_plain(ctx, payload, 9);
    const Bytes envelope = concat({sign(dev_keys::kOpen, plain.block), plain.tail});
    rsaOpen.add(concat({{1}, plain.block, plain.tail}));
    rsaOpen.add(concat({{0}, envelope}));
    natives.add(concat({{2}, envelope}));
    natives.add(concat({{6}, plain.block, plain.tail}));
    char name[64];
    snprintf(name, sizeof name, "/rsa-open-%u.env", n);
    write_file(jni + name, envelope);
    snprintf(name, sizeof name, "/rsa-open-%u.plain", n);
    write_file(jni + name, payload);
  }
  for (uint32_t pad : {6u, 7u, 8u, 9u, 10u, 50u, 123u, 124u}) {
    const RsaPlain plain = rsa_plain(ctx, random_bytes(20), pad);
    rsaOpen.add(concat({{3}, plain.block, plain.tail}));
    rsaBlock.add(concat({{3}, plain.block}));
    rsaBlock.add(concat({{2}, plain.block}));
    rsaBlock.add(concat({{1}, sign(dev_keys::kOpen, plain.block)}));
  }
  {
    // A block made with 8 padding bytes carries 117 message bytes: the opener must refuse it.
    const RsaPlain plain = rsa_plain(ctx, random_bytes(20), 8);
    write_file(jni + "/rsa-open-117.env", sign(dev_keys::kOpen, plain.block));
  }

  Corpus roundtrip = corpus("roundtrip");
  for (uint8_t op = 0; op < 5; ++op) {
    for (uint32_t n : {1u, 17u, 97u, 1000u})
      roundtrip.add(concat({{op}, random_bytes(20), random_bytes(n)}));
  }

  GA05(ctx);
  return 0;
}
