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
  if (size <= 0 || size > static_cast<int64_t>(UINT32_MAX) || static_cast<int64_t>(at) + n > size) {
    return nullptr;
  }
  uint8_t* buf = static_cast<uint8_t*>(_aligned4_malloc(static_cast<uint32_t>(size)));
  if (buf == nullptr) return nullptr;
  // Every byte outside at..at + n - 1 is zero, and the VM copies the input straight into the
  // rest: no copy of it is made anywhere else, so none is left in freed memory. n is the
  // array's own length, so the region read cannot fail.
  const size_t end = static_cast<size_t>(at) + n;
  memset(buf, 0, at);
  memset(buf + end, 0, static_cast<size_t>(size) - end);
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(n), reinterpret_cast<jbyte*>(buf + at));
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
