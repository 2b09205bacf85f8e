// Reference natives for the Java harness (com.orvik.bench.NativeBench): a copy native that does
// everything a data native of the library does except the operation (array in, work buffer,
// array out), and the bare operations on a buffer prepared once, so that a Java caller can set
// a native's time against the bridge's own share and the operation's.
#include <jni.h>

#include <cstdlib>
#include <cstring>

#include "b64/b64.h"
#include "common/bytes.h"
#include "envelope/envelope.h"

namespace {

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// The prepared bare operation: which one, its buffer and the bytes put back before each run.
struct Bare {
  int op = -1;
  uint32_t n = 0;
  uint32_t size = 0;
  uint8_t* buf = nullptr;
  uint8_t header[20] = {};
};

Bare g_bare;
CipherContext* g_ctx = nullptr;

constexpr int kSealAes = 0;
constexpr int kOpenAes = 1;
constexpr int kEncodeB64 = 2;

}  // namespace

extern "C" {

// The data-native procedure with a plain copy in place of the operation.
JNIEXPORT jbyteArray JNICALL Java_com_orvik_bench_NativeBench_copy(JNIEnv* env, jclass,
                                                                   jbyteArray in) {
  if (in == nullptr) return nullptr;
  const jsize n = env->GetArrayLength(in);
  if (n <= 0) return nullptr;
  jbyte* bytes = env->GetByteArrayElements(in, nullptr);
  if (bytes == nullptr) return nullptr;
  uint8_t* work = static_cast<uint8_t*>(_aligned4_malloc(static_cast<uint32_t>(n)));
  if (work == nullptr) {
    env->ReleaseByteArrayElements(in, bytes, JNI_ABORT);
    return nullptr;
  }
  std::memset(work, 0, static_cast<size_t>(n));
  std::memcpy(work, bytes, static_cast<size_t>(n));
  env->ReleaseByteArrayElements(in, bytes, JNI_ABORT);
  jbyteArray out = env->NewByteArray(n);
  if (out != nullptr) env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(work));
  _aligned4_free(work);
  return out;
}

// Prepares the bare operation op (0 AES seal, 1 AES open, 2 B64 encode) for n payload bytes;
// false when it cannot.
JNIEXPORT jboolean JNICALL Java_com_orvik_bench_NativeBench_prepare(JNIEnv*, jclass, jint op,
                                                                    jint n) {
  if (g_ctx == nullptr) {
    g_ctx = GA04();
    if (g_ctx == nullptr || GA60(g_ctx) != 0) return JNI_FALSE;
  }
  _aligned4_free(g_bare.buf);
  g_bare = Bare();
  if (n <= 0) return JNI_FALSE;
  const uint32_t un = static_cast<uint32_t>(n);
  int32_t size = op == kEncodeB64 ? GA06(g_ctx, un) : GA09(g_ctx, un);
  if (size <= 0) return JNI_FALSE;
  uint8_t* buf = static_cast<uint8_t*>(_aligned4_malloc(static_cast<uint32_t>(size)));
  if (buf == nullptr) return JNI_FALSE;
  std::memset(buf, 0, static_cast<size_t>(size));
  for (uint32_t i = 0; i < un; ++i)
    buf[(op == kEncodeB64 ? 0 : 20) + i] = static_cast<uint8_t>(i * 7);
  if (op != kEncodeB64) {
    talvex::store32le(buf, un);
    std::memcpy(buf + 4, kKey, 16);
    if (op == kOpenAes && GA10(g_ctx, buf, static_cast<uint32_t>(size)) != 0) {
      _aligned4_free(buf);
      return JNI_FALSE;
    }
    std::memcpy(g_bare.header, buf, 20);
  }
  g_bare.op = op;
  g_bare.n = un;
  g_bare.size = static_cast<uint32_t>(size);
  g_bare.buf = buf;
  return JNI_TRUE;
}

// Runs the prepared operation once on its buffer, header put back first; its result.
JNIEXPORT jint JNICALL Java_com_orvik_bench_NativeBench_run(JNIEnv*, jclass) {
  switch (g_bare.op) {
    case kSealAes:
      std::memcpy(g_bare.buf, g_bare.header, 20);
      return GA10(g_ctx, g_bare.buf, g_bare.size);
    case kOpenAes:
      std::memcpy(g_bare.buf, g_bare.header, 20);
      return GA12(g_ctx, g_bare.buf, g_bare.size);
    case kEncodeB64:
      return GA07(g_ctx, g_bare.buf, g_bare.n, 0);
    default:
      return -1;
  }
}

}  // extern "C"
