#include "bridge/data_native.h"

#include "common/bytes.h"

namespace talvex {

CipherContext* g_context = nullptr;

uint32_t array_length(JNIEnv* env, jbyteArray array) {
  if (array == nullptr) return 0;
  const jsize n = env->GetArrayLength(array);
  return n > 0 ? static_cast<uint32_t>(n) : 0u;
}

uint8_t* copy_in(JNIEnv* env, jbyteArray array, uint32_t n, int64_t size, uint32_t at) {
  jbyte* elements = env->GetByteArrayElements(array, nullptr);
  if (elements == nullptr) return nullptr;
  uint8_t* buf = nullptr;
  if (size > 0 && size <= static_cast<int64_t>(UINT32_MAX) &&
      static_cast<int64_t>(at) + n <= size) {
    buf = static_cast<uint8_t*>(_aligned4_malloc(static_cast<uint32_t>(size)));
    if (buf != nullptr) {
      GG24(buf, 0, static_cast<uint32_t>(size));
      GG25(buf + at, elements, n);
    }
  }
  env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
  return buf;
}

jbyteArray copy_out(JNIEnv* env, const uint8_t* src, uint32_t len) {
  if (len > 0x7fffffffu) return nullptr;
  const jsize count = static_cast<jsize>(len);
  jbyteArray result = env->NewByteArray(count);
  if (result == nullptr) return nullptr;
  env->SetByteArrayRegion(result, 0, count, reinterpret_cast<const jbyte*>(src));
  return result;
}

void release_buffer(uint8_t* buf, int64_t size) {
  if (buf == nullptr) return;
  wipe(buf, static_cast<size_t>(size));
  _aligned4_free(buf);
}

}  // namespace talvex
