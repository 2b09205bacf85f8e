// Load and unload hooks: eleven natives are bound through an explicit registration table; the
// three text-envelope natives are bound by the VM through their exported names.
#include "bridge/bridge.h"

namespace {

const char kClassName[] = "com/orvik/util/TalvexEncrypt";

#define TALVEX_NATIVE(name, signature)                                          \
  {                                                                             \
    const_cast<char*>(#name), const_cast<char*>(signature),                     \
        reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_##name)      \
  }

const JNINativeMethod kNatives[] = {
    TALVEX_NATIVE(nativeTalvexInit, "()Z"),
    TALVEX_NATIVE(nativeTalvexDestroy, "()V"),
    TALVEX_NATIVE(nativeTalvexGetVersion, "()I"),
    TALVEX_NATIVE(nativeB64Encode, "([B)[B"),
    TALVEX_NATIVE(nativeB64Decode, "([B)[B"),
    TALVEX_NATIVE(nativeB64GetVersion, "()I"),
    TALVEX_NATIVE(nativeAESEncrypt, "([B)[B"),
    TALVEX_NATIVE(nativeAESEncryptV2, "([B)[B"),
    TALVEX_NATIVE(nativeAESDecrypt, "([B)[B"),
    TALVEX_NATIVE(nativeRSAEncrypt, "([B)[B"),
    TALVEX_NATIVE(nativeRSADecrypt, "([B)[B"),
};

#undef TALVEX_NATIVE

static_assert(sizeof(kNatives) / sizeof(kNatives[0]) == 11, "eleven table natives");

}  // namespace

extern "C" {

jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) return -1;
  jclass cls = env->FindClass(kClassName);
  if (cls == nullptr) {
    // Clear the class-not-found error, so that the VM reports the refused load itself.
    env->ExceptionClear();
    return -1;
  }
  if (env->RegisterNatives(cls, kNatives, 11) < 0) {
    env->ExceptionClear();
    return -1;
  }
  return JNI_VERSION_1_4;
}

void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) return;
  jclass cls = env->FindClass(kClassName);
  if (cls == nullptr) {
    env->ExceptionClear();
    return;
  }
  env->UnregisterNatives(cls);
}

}  // extern "C"
