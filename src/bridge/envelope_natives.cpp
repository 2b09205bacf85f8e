// The eight envelope natives. Sealing natives lay out the plain envelope (length word, a fresh
// session key, the input) in a zeroed work buffer and seal it in place; opening natives copy the
// envelope in, open it in place and return the payload length the envelope recorded.
#include "bridge/bridge.h"
#include "bridge/data_native.h"
#include "common/bytes.h"
#include "common/random.h"

namespace {

typedef int32_t (*SizeFn)(const CipherContext*, uint32_t);
typedef int32_t (*SealFn)(CipherContext*, uint8_t*, uint32_t);

constexpr uint32_t kSessionKeyBytes = 16;

// Where a plain envelope keeps its fields, and how much of the sealed buffer is returned.
struct SealLayout {
  SizeFn size_of;
  uint32_t key_at;      // session key
  uint32_t payload_at;  // input bytes
  uint32_t trailing;    // bytes at the end of the buffer left out of the result
};

const SealLayout kAesLayout = {GA09, 4, 20, 0};
const SealLayout kTextLayout = {GA13, 4, 20, 1};  // without the text's terminating zero byte
const SealLayout kRsaLayout = {GA17, 16, 32, 0};

// The sealing procedure: null for a null input or context, an input the size operation
// refuses, no memory, no random session key, or a refusal of the operation.
jbyteArray seal(JNIEnv* env, jbyteArray input, const SealLayout& layout, SealFn operation) {
  CipherContext* ctx = talvex::g_context;
  if (input == nullptr || ctx == nullptr) return nullptr;
  const uint32_t n = talvex::array_length(env, input);
  if (n == 0) return nullptr;
  const int32_t size = layout.size_of(ctx, n);
  if (size <= 0 || static_cast<uint32_t>(size) < layout.payload_at + layout.trailing) {
    return nullptr;
  }
  uint8_t* buf = talvex::copy_in(env, input, n, size, layout.payload_at);
  if (buf == nullptr) return nullptr;
  jbyteArray result = nullptr;
  talvex::store32le(buf, n);
  if (talvex::random_bytes(buf + layout.key_at, kSessionKeyBytes) == 0 &&
      operation(ctx, buf, static_cast<uint32_t>(size)) == 0) {
    result = talvex::copy_out(env, buf, static_cast<uint32_t>(size) - layout.trailing);
  }
  talvex::release_buffer(buf, size);
  return result;
}

enum class Envelope { kAes, kText, kRsa };

// The opening procedure: the envelope (or text, followed by a zero byte) goes to byte 0; after
// the operation succeeds, the length word gives the payload length m, and the m bytes from
// payload_at are returned, provided they lie inside the buffer.
jbyteArray open(JNIEnv* env, jbyteArray input, Envelope kind) {
  CipherContext* ctx = talvex::g_context;
  if (input == nullptr || ctx == nullptr) return nullptr;
  const uint32_t n = talvex::array_length(env, input);
  if (n == 0) return nullptr;
  const int64_t size = kind == Envelope::kText ? static_cast<int64_t>(n) + 1 : n;
  uint8_t* buf = talvex::copy_in(env, input, n, size, 0);
  if (buf == nullptr) return nullptr;
  int32_t status = -1;
  uint32_t payload_at = 20;
  switch (kind) {
    case Envelope::kAes:
      status = GA12(ctx, buf, n);
      break;
    case Envelope::kText:
      status = GA16(ctx, buf);
      break;
    case Envelope::kRsa:
      status = GA20(ctx, buf, n);
      payload_at = 32;
      break;
  }
  jbyteArray result = nullptr;
  if (status == 0 && size >= 4) {
    const uint64_t m = talvex::load32le(buf);
    if (payload_at + m <= static_cast<uint64_t>(size)) {
      result = talvex::copy_out(env, buf + payload_at, static_cast<uint32_t>(m));
    }
  }
  talvex::release_buffer(buf, size);
  return result;
}

}  // namespace

extern "C" {

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt(JNIEnv* env, jclass,
                                                                      jbyteArray input) {
  return seal(env, input, kAesLayout, GA10);
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESEncryptV2(JNIEnv* env, jclass,
                                                                        jbyteArray input) {
  return seal(env, input, kAesLayout, GA11);
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt(JNIEnv* env, jclass,
                                                                      jbyteArray input) {
  return open(env, input, Envelope::kAes);
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESB64Encrypt(JNIEnv* env, jclass,
                                                                         jbyteArray input) {
  return seal(env, input, kTextLayout, GA14);
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESB64EncryptV2(JNIEnv* env, jclass,
                                                                           jbyteArray input) {
  return seal(env, input, kTextLayout, GA15);
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESB64Decrypt(JNIEnv* env, jclass,
                                                                         jbyteArray input) {
  return open(env, input, Envelope::kText);
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeRSAEncrypt(JNIEnv* env, jclass,
                                                                      jbyteArray input) {
  return seal(env, input, kRsaLayout, GA18);
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeRSADecrypt(JNIEnv* env, jclass,
                                                                      jbyteArray input) {
  return open(env, input, Envelope::kRsa);
}

}  // extern "C"
