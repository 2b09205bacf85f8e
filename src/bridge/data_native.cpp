#include "bridge/data_native.h"

#include <string.h>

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
      // The input goes to bytes at..at + n - 1 and every other byte is zero: one pass over
      // each byte, with the C library's own copy and fill.
      const size_t end = static_cast<size_t>(at) + n;
      memset(buf, 0, at);
      memcpy(buf + at, elements, n);
      memset(buf + end, 0, static_cast<size_t>(size) - end);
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
