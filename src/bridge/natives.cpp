// Context, version and B64 natives.
#include "b64/b64.h"
#include "bridge/bridge.h"
#include "bridge/data_native.h"
#include "talvex_version.h"

namespace {

// The codec only tests its context argument for null; the B64 natives never use the real one.
const void* const kPlaceholder = reinterpret_cast<const void*>(static_cast<uintptr_t>(4));

constexpr jint kLibraryVersion = TALVEX_VERSION_WORD;
constexpr jint kCodecVersion = 2;

}  // namespace

extern "C" {

jboolean JNICALL Java_com_orvik_util_TalvexEncrypt_nativeTalvexInit(JNIEnv*, jclass) {
  // A context left by an earlier init goes first, so that none is ever lost.
  if (talvex::g_context != nullptr) {
    GA05(talvex::g_context);
    talvex::g_context = nullptr;
  }
  talvex::g_context = GA04();
  return talvex::g_context != nullptr ? JNI_TRUE : JNI_FALSE;
}

void JNICALL Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(JNIEnv*, jclass) {
  if (talvex::g_context != nullptr) GA05(talvex::g_context);
  talvex::g_context = nullptr;
}

jint JNICALL Java_com_orvik_util_TalvexEncrypt_nativeTalvexGetVersion(JNIEnv*, jclass) {
  return kLibraryVersion;
}

jint JNICALL Java_com_orvik_util_TalvexEncrypt_nativeB64GetVersion(JNIEnv*, jclass) {
  return kCodecVersion;
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeB64Encode(JNIEnv* env, jclass,
                                                                     jbyteArray input) {
  const uint32_t n = talvex::array_length(env, input);
  if (n == 0) return nullptr;
  const int32_t size = GA06(kPlaceholder, n);
  uint8_t* buf = talvex::copy_in(env, input, n, size, 0);
  if (buf == nullptr) return nullptr;
  jbyteArray result = nullptr;
  // The text without its terminating zero byte.
  if (GA07(kPlaceholder, buf, n, 0) > 0) {
    result = talvex::copy_out(env, buf, static_cast<uint32_t>(size) - 1u);
  }
  talvex::release_buffer(buf, size);
  return result;
}

jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeB64Decode(JNIEnv* env, jclass,
                                                                     jbyteArray input) {
  const uint32_t n = talvex::array_length(env, input);
  if (n == 0) return nullptr;
  // The text and one zero byte after it (the buffer comes zero-filled).
  const int64_t size = static_cast<int64_t>(n) + 1;
  uint8_t* buf = talvex::copy_in(env, input, n, size, 0);
  if (buf == nullptr) return nullptr;
  jbyteArray result = nullptr;
  const int32_t d = GA08(kPlaceholder, buf, 0);
  if (d >= 0) result = talvex::copy_out(env, buf, static_cast<uint32_t>(d));
  talvex::release_buffer(buf, size);
  return result;
}

}  // extern "C"
