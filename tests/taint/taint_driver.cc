// The constant-time check under valgrind's memcheck: every function that handles a key, a
// plaintext or a message runs with those bytes marked undefined, so that memcheck reports each
// branch and each memory address computed from them. Lengths stay defined: they are public.
// Results that are public (return codes, sealed envelopes) are marked defined again before the
// driver or the next step looks at them.
//
// The driver runs each case of the table below once and marks its start in memcheck's output;
// check_taint.py judges the reports against allowed.txt. The two controls must be reported: a
// run that does not see them cannot see what it claims to check. The exit status is 1 when a call
// that must succeed was refused, and 2 when the driver is not under valgrind.
//
//   taint_driver [--library LIB.so]
// With --library, the cases of the library run against the exported symbols of that shared
// library (loaded with dlopen: the x86_64 library of an Android build); without it, against the
// static core linked in, with the internal rows and the peer as well. The path of the AES and
// CRC follows TALVEX_TEST_SOFTWARE_ONLY, the RSA rows TALVEX_TEST_ASSUME_ADX, as in the tests.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <string>
#include <vector>

#include "b64/b64.h"
#include "b64/b64_internal.h"
#include "bridge/bridge.h"
#include "common/cpu.h"
#include "crc/crc.h"
#include "envelope/envelope.h"
#include "peer/peer.h"
#include "rsa/rsa.h"
#include "rsa/rsa_internal.h"
#include "support/fake_jni.h"

namespace {

// ---- Marking ----

void secret(const void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void publish(const void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

// v, marked defined: a result the caller is given and may act on.
template <typename T>
T declassify(T v) {
  volatile T x = v;
  VALGRIND_MAKE_MEM_DEFINED(const_cast<T*>(&x), sizeof x);
  return x;
}

void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes that look random (defined: the driver fills them), different for each seed.
std::vector<uint8_t> filler(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1u;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<uint8_t>(x);
  }
  return b;
}

// ---- The functions under test, from the core linked in or from a shared library ----

struct Api {
  CipherContext* (*GA04)();
  void (*GA05)(CipherContext*);
  int32_t (*GA60)(CipherContext*);
  int32_t (*GA10)(CipherContext*, uint8_t*, uint32_t);
  int32_t (*GA11)(CipherContext*, uint8_t*, uint32_t);
  int32_t (*GA12)(CipherContext*, uint8_t*, uint32_t);
  int32_t (*GA14)(CipherContext*, uint8_t*, uint32_t);
  int32_t (*GA15)(CipherContext*, uint8_t*, uint32_t);
  int32_t (*GA16)(CipherContext*, uint8_t*);
  int32_t (*GA18)(CipherContext*, uint8_t*, uint32_t);
  int32_t (*GA20)(CipherContext*, uint8_t*, uint32_t);
  void (*GB02)(AesContext*, uint8_t*, uint32_t, const uint8_t*);
  void (*GB03)(AesContext*, uint8_t*, uint32_t, const uint8_t*);
  void (*GB01)(AesContext*);
  void (*GE01)(uint32_t*);
  void (*GE02)(const uint8_t*, uint32_t, uint32_t*, const uint32_t*);
  int32_t (*GC02)(uint8_t*, uint32_t, uint32_t);
  int32_t (*GC03)(uint8_t*, uint32_t);
  int32_t (*GF01)(uint8_t*, const uint8_t*, uint32_t, const uint8_t*);
  int32_t (*GF05)(uint8_t*, const uint8_t*, uint32_t, const uint8_t*);
  void (*B6413)(B64Tables*, uint32_t, int32_t);
  void (*B6414)(const B64Tables*, const uint8_t*, uint8_t*);
  void (*B6415)(const B64Tables*, const uint8_t*, uint8_t*);
  void (*B6419)(const B64Tables*, uint8_t*, uint32_t);
  void (*B6420)(const B64Tables*, uint8_t*, uint32_t);
  const uint8_t* const* GA80;
  jboolean(JNICALL* init)(JNIEnv*, jclass);
  void(JNICALL* destroy)(JNIEnv*, jclass);
  using Native = jbyteArray(JNICALL*)(JNIEnv*, jclass, jbyteArray);
  Native b64Encode, b64Decode, aesEncrypt, aesEncryptV2, aesDecrypt, aesB64Encrypt, aesB64EncryptV2,
      aesB64Decrypt, rsaEncrypt, rsaDecrypt;
  bool internal;  // the static core: internal functions and the peer can be called too
};

Api linked_api() {
  return Api{GA04,
             GA05,
             GA60,
             GA10,
             GA11,
             GA12,
             GA14,
             GA15,
             GA16,
             GA18,
             GA20,
             GB02,
             GB03,
             GB01,
             GE01,
             GE02,
             GC02,
             GC03,
             GF01,
             GF05,
             B6413,
             B6414,
             B6415,
             B6419,
             B6420,
             &GA80,
             Java_com_orvik_util_TalvexEncrypt_nativeTalvexInit,
             Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy,
             Java_com_orvik_util_TalvexEncrypt_nativeB64Encode,
             Java_com_orvik_util_TalvexEncrypt_nativeB64Decode,
             Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt,
             Java_com_orvik_util_TalvexEncrypt_nativeAESEncryptV2,
             Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt,
             Java_com_orvik_util_TalvexEncrypt_nativeAESB64Encrypt,
             Java_com_orvik_util_TalvexEncrypt_nativeAESB64EncryptV2,
             Java_com_orvik_util_TalvexEncrypt_nativeAESB64Decrypt,
             Java_com_orvik_util_TalvexEncrypt_nativeRSAEncrypt,
             Java_com_orvik_util_TalvexEncrypt_nativeRSADecrypt,
             true};
}

template <typename F>
void bind(void* lib, const char* name, F* f, bool* ok) {
  *f = reinterpret_cast<F>(dlsym(lib, name));
  if (*f == nullptr) {
    fprintf(stderr, "taint: %s is not exported by the library\n", name);
    *ok = false;
  }
}

bool loaded_api(const char* path, Api* api) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "taint: cannot load %s: %s\n", path, dlerror());
    return false;
  }
  bool ok = true;
#define TALVEX_BIND(field, name) bind(lib, name, &api->field, &ok)
  TALVEX_BIND(GA04, "GA04");
  TALVEX_BIND(GA05, "GA05");
  TALVEX_BIND(GA60, "GA60");
  TALVEX_BIND(GA10, "GA10");
  TALVEX_BIND(GA11, "GA11");
  TALVEX_BIND(GA12, "GA12");
  TALVEX_BIND(GA14, "GA14");
  TALVEX_BIND(GA15, "GA15");
  TALVEX_BIND(GA16, "GA16");
  TALVEX_BIND(GA18, "GA18");
  TALVEX_BIND(GA20, "GA20");
  TALVEX_BIND(GB02, "GB02");
  TALVEX_BIND(GB03, "GB03");
  TALVEX_BIND(GB01, "GB01");
  TALVEX_BIND(GE01, "GE01");
  TALVEX_BIND(GE02, "GE02");
  TALVEX_BIND(GC02, "GC02");
  TALVEX_BIND(GC03, "GC03");
  TALVEX_BIND(GF01, "GF01");
  TALVEX_BIND(GF05, "GF05");
  TALVEX_BIND(B6413, "B6413");
  TALVEX_BIND(B6414, "B6414");
  TALVEX_BIND(B6415, "B6415");
  TALVEX_BIND(B6419, "B6419");
  TALVEX_BIND(B6420, "B6420");
  TALVEX_BIND(GA80, "GA80");
  const std::string j = "Java_com_orvik_util_TalvexEncrypt_native";
  TALVEX_BIND(init, (j + "TalvexInit").c_str());
  TALVEX_BIND(destroy, (j + "TalvexDestroy").c_str());
  TALVEX_BIND(b64Encode, (j + "B64Encode").c_str());
  TALVEX_BIND(b64Decode, (j + "B64Decode").c_str());
  TALVEX_BIND(aesEncrypt, (j + "AESEncrypt").c_str());
  TALVEX_BIND(aesEncryptV2, (j + "AESEncryptV2").c_str());
  TALVEX_BIND(aesDecrypt, (j + "AESDecrypt").c_str());
  TALVEX_BIND(aesB64Encrypt, (j + "AESB64Encrypt").c_str());
  TALVEX_BIND(aesB64EncryptV2, (j + "AESB64EncryptV2").c_str());
  TALVEX_BIND(aesB64Decrypt, (j + "AESB64Decrypt").c_str());
  TALVEX_BIND(rsaEncrypt, (j + "RSAEncrypt").c_str());
  TALVEX_BIND(rsaDecrypt, (j + "RSADecrypt").c_str());
#undef TALVEX_BIND
  api->internal = false;
  return ok;
}

// ---- Cases ----

// Failed expectations of a case (a refused call where a success was wanted), printed and counted.
int g_broken = 0;
void expect(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "taint: %s did not succeed\n", what);
    ++g_broken;
  }
}

// Payload lengths of the envelope cases: a tail of one byte, a whole block, and several chunks
// of the vector loops with a tail.
const uint32_t kLengths[] = {1, 16, 100};

// The plain AES envelope of n secret bytes (the length word public, key and payload secret).
std::vector<uint8_t> plain_aes(uint32_t n, uint32_t room, uint32_t seed) {
  std::vector<uint8_t> b = filler(room, seed);
  const uint32_t size = (n + 15) / 16 * 16 + 20;
  for (uint32_t i = 20 + n; i < size; ++i) b[i] = 0;
  store32(b.data(), n);
  secret(b.data() + 4, size - 4);
  return b;
}

struct Ctx {
  explicit Ctx(const Api& a) : api(a), ctx(a.GA04()) { api.GA60(ctx); }
  ~Ctx() { api.GA05(ctx); }
  const Api& api;
  CipherContext* ctx;
};

void case_aes_blocks(const Api& api) {
  AesContext aes;
  api.GB01(&aes);
  for (uint32_t n : {16u, 64u, 160u}) {
    std::vector<uint8_t> key = filler(16, n), data = filler(n, n + 1);
    secret(key.data(), 16);
    secret(data.data(), n);
    api.GB02(&aes, data.data(), n, key.data());
    api.GB03(&aes, data.data(), n, key.data());
  }
}

void case_crc(const Api& api) {
  uint32_t table[256];
  api.GE01(table);
  for (uint32_t n : {1u, 15u, 64u, 1000u}) {
    std::vector<uint8_t> data = filler(n, n);
    secret(data.data(), n);
    uint32_t lanes[4] = {0, 0, 0, 0};
    api.GE02(data.data(), n, lanes, table);
  }
}

void case_b64(const Api& api) {
  for (uint32_t n : {1u, 2u, 3u, 12u, 13u, 48u, 100u}) {
    for (uint32_t variant : {0u, 37u}) {
      std::vector<uint8_t> buf = filler((n + 2) / 3 * 4 + 2 + 16, n);
      secret(buf.data(), n);
      const int32_t size = declassify(api.GC02(buf.data(), n, variant));
      expect(size > 0, "GC02");
      // The text is secret but for its structure: the marker and the zero byte after it, which
      // tell the length.
      secret(buf.data(), static_cast<size_t>(size) - 2);
      expect(declassify(api.GC03(buf.data(), variant)) == static_cast<int32_t>(n), "GC03");
    }
  }
}

// The exported steps of the codec one group at a time: scrambling, three bytes to four symbols
// and back.
void case_b64_groups(const Api& api) {
  for (uint32_t variant : {0u, 37u}) {
    B64Tables tables;
    api.B6413(&tables, variant, 1);
    std::vector<uint8_t> data = filler(16, variant);
    secret(data.data(), 14);
    api.B6419(&tables, data.data(), 14);
    uint8_t symbols[4];
    api.B6414(&tables, data.data(), symbols);
    api.B6415(&tables, symbols, data.data());
    api.B6420(&tables, data.data(), 14);
  }
}

void case_aes_envelopes(const Api& api) {
  Ctx c(api);
  for (uint32_t n : kLengths) {
    const uint32_t size = (n + 15) / 16 * 16 + 20;
    for (auto seal : {api.GA10, api.GA11}) {
      std::vector<uint8_t> b = plain_aes(n, size, n);
      expect(declassify(seal(c.ctx, b.data(), size)) == 0, "GA10/GA11");
      if (seal == api.GA10) {
        // The sealed envelope is public; the opening makes the secrets again.
        publish(b.data(), size);
        expect(declassify(api.GA12(c.ctx, b.data(), size)) == 0, "GA12");
      }
    }
  }
}

void case_text_envelopes(const Api& api) {
  Ctx c(api);
  for (uint32_t n : kLengths) {
    const uint32_t s = (n + 15) / 16 * 16 + 20;
    const uint32_t size = (s + 2) / 3 * 4 + 2;
    for (auto seal : {api.GA14, api.GA15}) {
      std::vector<uint8_t> b = plain_aes(n, size, n + 7);
      expect(declassify(seal(c.ctx, b.data(), size)) == 0, "GA14/GA15");
      if (seal == api.GA14) {
        publish(b.data(), size);
        expect(declassify(api.GA16(c.ctx, b.data())) == 0, "GA16");
      }
    }
  }
}

void case_rsa_envelopes(const Api& api) {
  Ctx c(api);
  for (uint32_t n : {1u, 100u, 200u}) {
    uint32_t size = (n + 15) / 16 * 16 + 32;
    if (size < 128) size = 128;
    std::vector<uint8_t> b = filler(size, n);
    for (uint32_t i = 32 + n; i < size; ++i) b[i] = 0;
    store32(b.data(), n);
    secret(b.data() + 16, size - 16);
    expect(declassify(api.GA18(c.ctx, b.data(), size)) == 0, "GA18");
  }
}

peer::Deployment g_deployment;
peer::PrivateKey* g_seal_key = nullptr;
peer::PrivateKey* g_open_key = nullptr;

// An RSA envelope for the opening modulus of n payload bytes, made by the peer (public: it is
// what the device receives).
std::vector<uint8_t> signed_envelope(uint32_t n) {
  peer::Key16 key{};
  const std::vector<uint8_t> k = filler(16, n + 90);
  memcpy(key.data(), k.data(), 16);
  peer::Bytes e;
  std::string error;
  expect(peer::rsa_seal(*g_open_key, key, filler(n, n + 91), &e, &error), "peer rsa_seal");
  return e;
}

// GA20 and its native. The first block opens with the public opening modulus, so whoever has
// the envelope reads it (the lengths and the session key): it stays defined. The payload after it
// is the secret: marked undefined from byte 128 on (an envelope of one block has none there).
void secret_payload(std::vector<uint8_t>* e) {
  if (e->size() > 128) secret(e->data() + 128, e->size() - 128);
}

void case_rsa_open(const Api& api) {
  Ctx c(api);
  for (uint32_t n : {1u, 100u, 200u}) {
    std::vector<uint8_t> e = signed_envelope(n);
    secret_payload(&e);
    expect(declassify(api.GA20(c.ctx, e.data(), static_cast<uint32_t>(e.size()))) == 0, "GA20");
  }
  FakeJni jni;
  JNIEnv* env = jni.env();
  expect(declassify(api.init(env, nullptr)) == JNI_TRUE, "nativeTalvexInit");
  for (uint32_t n : {1u, 200u}) {
    std::vector<uint8_t> e = signed_envelope(n);
    secret_payload(&e);
    expect(declassify(api.rsaDecrypt(env, nullptr, jni.make(e))) != nullptr, "nativeRSADecrypt");
  }
  api.destroy(env, nullptr);
}

void case_rsa_steps(const Api& api) {
  const uint8_t* modulus = *api.GA80;
  for (uint32_t len : {1u, 16u, 117u}) {
    std::vector<uint8_t> msg = filler(len, len), out(128);
    secret(msg.data(), len);
    expect(declassify(api.GF01(out.data(), msg.data(), len, modulus)) == 128, "GF01");
  }
  // A secret input below the modulus: the modulus's top byte is not zero, so a leading zero
  // byte keeps any input below it.
  std::vector<uint8_t> in = filler(128, 3), out(128);
  in[0] = 0;
  secret(in.data() + 1, 127);
  expect(declassify(api.GF05(out.data(), in.data(), 128, modulus)) == 128, "GF05");
}

// x below n over 32 digits: the RSA rows of every limb width this build has, called directly.
void case_rsa_rows(const Api& api) {
  if (!api.internal) return;
  const uint8_t* modulus = *api.GA80;
  uint32_t n[32], x[32], y[32];
  for (int i = 0; i < 32; ++i) {
    n[i] = static_cast<uint32_t>(modulus[127 - 4 * i]) | modulus[126 - 4 * i] << 8 |
           modulus[125 - 4 * i] << 16 | static_cast<uint32_t>(modulus[124 - 4 * i]) << 24;
  }
  const std::vector<uint8_t> f = filler(128, 11);
  memcpy(x, f.data(), sizeof x);
  x[31] = 0;
  secret(x, sizeof x);
  expect(talvex::rsa_pow65537_path(y, x, n, 32, talvex::kRsaPath32) == 0, "32-bit rows");
#if defined(__SIZEOF_INT128__)
  expect(talvex::rsa_pow65537_path(y, x, n, 32, talvex::kRsaPath64) == 0, "64-bit rows");
#endif
#if defined(__x86_64__)
  const char* adx = getenv("TALVEX_TEST_ASSUME_ADX");
  if (adx != nullptr && strcmp(adx, "1") == 0) {
    expect(talvex::rsa_pow65537_path(y, x, n, 32, talvex::kRsaPath64Adx) == 0, "MULX/ADX rows");
  }
#endif
}

// The codec's internal pieces on both chunk paths, whatever the CPU chose for GC02 and GC03.
void case_b64_internals(const Api& api) {
  if (!api.internal) return;
  for (bool simd : {false, true}) {
    if (simd && !talvex::cpu_uses(talvex::kCpuVector)) continue;
    std::vector<uint8_t> buf = filler(200, simd);
    secret(buf.data(), 100);
    const int32_t size = declassify(talvex::b64_encode(buf.data(), 100, 5, simd));
    expect(size > 0, "b64_encode");
    secret(buf.data(), static_cast<size_t>(size) - 2);
    expect(declassify(talvex::b64_decode(buf.data(), 5, simd)) == 100, "b64_decode");
  }
}

// The natives through the fake Java VM: the input arrays' bytes are secret, their lengths not.
void case_natives(const Api& api) {
  FakeJni jni;
  JNIEnv* env = jni.env();
  expect(declassify(api.init(env, nullptr)) == JNI_TRUE, "nativeTalvexInit");
  auto call = [&](Api::Native f, const Bytes& in, bool in_secret, const char* what) {
    Bytes copy = in;
    if (in_secret) secret(copy.data(), copy.size());
    jbyteArray out = f(env, nullptr, jni.make(copy));
    expect(declassify(out) != nullptr, what);
    return out;
  };
  for (uint32_t n : kLengths) {
    const Bytes data = filler(n, n);
    call(api.b64Encode, data, true, "nativeB64Encode");
    call(api.aesEncryptV2, data, true, "nativeAESEncryptV2");
    call(api.aesB64EncryptV2, data, true, "nativeAESB64EncryptV2");
    call(api.rsaEncrypt, data, true, "nativeRSAEncrypt");
    // Sealed envelopes are public; opening them makes the secrets.
    Bytes sealed = jni.bytes(call(api.aesEncrypt, data, true, "nativeAESEncrypt"));
    publish(sealed.data(), sealed.size());
    call(api.aesDecrypt, sealed, false, "nativeAESDecrypt");
    Bytes text = jni.bytes(call(api.aesB64Encrypt, data, true, "nativeAESB64Encrypt"));
    publish(text.data(), text.size());
    call(api.aesB64Decrypt, text, false, "nativeAESB64Decrypt");
    Bytes encoded = jni.bytes(call(api.b64Encode, data, false, "nativeB64Encode"));
    // Only the marker and what follows it tell the length.
    Bytes symbols = encoded;
    secret(symbols.data(), symbols.size() - 2);
    call(api.b64Decode, symbols, false, "nativeB64Decode");
  }
  api.destroy(env, nullptr);
}

// ---- The peer ----

void case_peer_b64(const Api& api) {
  if (!api.internal) return;
  for (size_t n : {1u, 2u, 12u, 13u, 100u, 300u}) {
    peer::Bytes data = filler(n, static_cast<uint32_t>(n));
    secret(data.data(), n);
    std::string text, error;
    expect(declassify(peer::b64_encode(g_deployment, data, 3, &text, &error)), "peer b64_encode");
    secret(&text[0], text.size() - 1);  // the marker tells the length
    peer::Bytes back;
    expect(declassify(peer::b64_decode(g_deployment, text, 3, &back, &error)), "peer b64_decode");
  }
}

// While set, the wrapper of libcrypto's EVP_PKEY_decrypt below marks the block it writes
// undefined (the peer's sealing uses the same private operation, on public blocks).
bool g_private_op_secret = false;

// The peer's RSA opening: the block the private operation gives is the secret, and the envelope
// after it decrypts to the session key and the payload.
void case_peer_rsa_open(const Api& api) {
  if (!api.internal) return;
  for (uint32_t n : {1u, 100u}) {
    Ctx c(api);
    uint32_t size = (n + 15) / 16 * 16 + 32;
    if (size < 128) size = 128;
    std::vector<uint8_t> b = filler(size, n + 50);
    for (uint32_t i = 32 + n; i < size; ++i) b[i] = 0;
    store32(b.data(), n);
    expect(api.GA18(c.ctx, b.data(), size) == 0, "GA18 for the peer");
    peer::Opened opened;
    std::string error;
    g_private_op_secret = true;
    expect(
        declassify(peer::rsa_open(*g_seal_key, peer::Bytes(b.begin(), b.end()), &opened, &error)),
        "peer rsa_open");
    g_private_op_secret = false;
  }
}

// ---- Controls: each must be reported ----

volatile uint8_t g_sink;
__attribute__((noinline)) void sink_call() { g_sink = 1; }

__attribute__((noinline)) uint8_t table_read(const uint8_t* index) {
  static const uint8_t kTable[256] = {1, 2, 3};
  return kTable[*index];
}

__attribute__((noinline)) void branch_on(const uint8_t* v) {
  if (*v > 100) sink_call();
}

void control_table(const Api&) {
  uint8_t v = 7;
  secret(&v, 1);
  g_sink = declassify(table_read(&v));
}

void control_branch(const Api&) {
  uint8_t v = 7;
  secret(&v, 1);
  branch_on(&v);
}

// ---- The table of cases ----

struct Case {
  const char* name;
  void (*run)(const Api&);
};

const Case kCases[] = {
    {"control: table read at a secret index", control_table},
    {"control: branch on a secret", control_branch},
    {"GB02/GB03 (key and data)", case_aes_blocks},
    {"GE02 (data)", case_crc},
    {"GC02/GC03 (data, text)", case_b64},
    {"B6413/B6414/B6415/B6419/B6420 (one group)", case_b64_groups},
    {"b64_encode/b64_decode on both chunk paths", case_b64_internals},
    {"GA10/GA11/GA12 (AES envelopes)", case_aes_envelopes},
    {"GA14/GA15/GA16 (text envelopes)", case_text_envelopes},
    {"GA18 (RSA envelope)", case_rsa_envelopes},
    {"GA20 and nativeRSADecrypt (RSA opening)", case_rsa_open},
    {"GF01/GF05 (RSA steps)", case_rsa_steps},
    {"RSA rows of every limb width", case_rsa_rows},
    {"natives through the fake VM", case_natives},
    {"peer b64_encode/b64_decode", case_peer_b64},
    {"peer rsa_open", case_peer_rsa_open},
};

}  // namespace

// libcrypto's EVP_PKEY_decrypt, wrapped (valgrind's function wrapping): the block it writes is
// marked undefined while g_private_op_secret is set.
extern "C" int I_WRAP_SONAME_FNNAME_ZU(libcryptoZdsoZa,
                                       EVP_PKEY_decrypt)(void* ctx, unsigned char* out,
                                                         size_t* outlen, const unsigned char* in,
                                                         size_t inlen) {
  OrigFn fn;
  VALGRIND_GET_ORIG_FN(fn);
  int result;
  CALL_FN_W_5W(result, fn, ctx, out, outlen, in, inlen);
  if (g_private_op_secret && out != nullptr && result > 0) secret(out, *outlen);
  return result;
}

int main(int argc, char** argv) {
  if (!RUNNING_ON_VALGRIND) {
    fprintf(stderr, "taint: not under valgrind: run it through valgrind --tool=memcheck\n");
    return 2;
  }
  Api api;
  if (argc == 3 && strcmp(argv[1], "--library") == 0) {
    if (!loaded_api(argv[2], &api)) return 1;
  } else if (argc == 1) {
    api = linked_api();
    // Valgrind's CPUID hides VAES and 256-bit VPCLMULQDQ, which it cannot execute: the library
    // then keeps to its 128-bit paths.
    const unsigned f = talvex::cpu_features();
    fprintf(stderr, "taint: paths: AES %s, CRC %s, vector unit %s, 256-bit forms %s\n",
            f & talvex::kCpuAes ? "instructions" : "software",
            f & talvex::kCpuCrc ? "instructions" : "software",
            f & talvex::kCpuVector ? "on" : "off", f & talvex::kCpuWide ? "on" : "off");
    if (f & talvex::kCpuWide) {
      fprintf(stderr,
              "taint: this valgrind shows the 256-bit forms, which the check cannot trace\n");
      return 1;
    }
  } else {
    fprintf(stderr, "usage: taint_driver [--library LIB.so]\n");
    return 2;
  }
  // The peer makes the envelopes the device opens, and is checked itself.
  std::string error;
  const std::string dir = TALVEX_DEV_DEPLOYMENT_DIR;
  if (!peer::load_deployment(dir + "/deployment.json", &g_deployment, &error) ||
      (g_seal_key = peer::load_private_key(dir + "/seal-key.pem", g_deployment,
                                           peer::KeyRole::kSeal, &error)) == nullptr ||
      (g_open_key = peer::load_private_key(dir + "/open-key.pem", g_deployment,
                                           peer::KeyRole::kOpen, &error)) == nullptr) {
    fprintf(stderr, "taint: the development deployment: %s\n", error.c_str());
    return 1;
  }
  for (const Case& c : kCases) {
    VALGRIND_PRINTF("taint: case %s\n", c.name);
    const unsigned before = VALGRIND_COUNT_ERRORS;
    c.run(api);
    fprintf(stderr, "taint: %s: %u report(s)\n", c.name, VALGRIND_COUNT_ERRORS - before);
  }
  peer::free_private_key(g_seal_key);
  peer::free_private_key(g_open_key);
  fprintf(stderr, "taint: %zu cases, %d refused calls\n", sizeof kCases / sizeof kCases[0],
          g_broken);
  return g_broken == 0 ? 0 : 1;
}
