// Load and unload hooks: eleven natives are bound through an explicit registration table; the
// three text-envelope natives are bound by the VM through their exported names.
#include "bridge/bridge.h"

namespace {

const char kClassName[] = "com/orvik/util/TalvexEncrypt";

#define TALVEX_NATIVE(name, signature)                                     \
  {                                                                        \
    const_cast<char*>(#name), const_cast<char*>(signature),                \
        reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_##name) \
  }

const JNINativeMethod kNatives[] = {
    TALVEX_NATIVE(nativeTalvexInit, "()Z"),       TALVEX_NATIVE(nativeTalvexDestroy, "()V"),
    TALVEX_NATIVE(nativeTalvexGetVersion, "()I"), TALVEX_NATIVE(nativeB64Encode, "([B)[B"),
    TALVEX_NATIVE(nativeB64Decode, "([B)[B"),     TALVEX_NATIVE(nativeB64GetVersion, "()I"),
    TALVEX_NATIVE(nativeAESEncrypt, "([B)[B"),    TALVEX_NATIVE(nativeAESEncryptV2, "([B)[B"),
    TALVEX_NATIVE(nativeAESDecrypt, "([B)[B"),    TALVEX_NATIVE(nativeRSAEncrypt, "([B)[B"),
    TALVEX_NATIVE(nativeRSADecrypt, "([B)[B"),
};

#undef TALVEX_NATIVE

constexpr jint kNativeCount = static_cast<jint>(sizeof(kNatives) / sizeof(kNatives[0]));
static_assert(kNativeCount == 11, "eleven table natives");

// The class whose natives the load hook registered. A weak reference: a strong one would keep the
// class, its class loader and so this library alive for ever, and no other loader could then load
// the library. Written only by the load and unload hooks, which the VM runs one at a time.
jweak g_registered_class = nullptr;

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
  jweak weak = env->NewWeakGlobalRef(cls);
  if (weak == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  if (env->RegisterNatives(cls, kNatives, kNativeCount) < 0) {
    env->ExceptionClear();
    env->DeleteWeakGlobalRef(weak);
    return -1;
  }
  if (g_registered_class != nullptr) env->DeleteWeakGlobalRef(g_registered_class);
  g_registered_class = weak;
  return JNI_VERSION_1_4;
}

// Unregisters exactly the class registered at load, if it is still alive. The class is not looked
// up by name: at unload there is no class context, and a lookup would find whatever class of that
// name the system class loader has.
void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) return;
  jweak weak = g_registered_class;
  g_registered_class = nullptr;
  if (weak == nullptr) return;
  jobject cls = env->NewLocalRef(weak);
  if (cls != nullptr) {
    env->UnregisterNatives(static_cast<jclass>(cls));
    env->DeleteLocalRef(cls);
  }
  env->DeleteWeakGlobalRef(weak);
}

}  // extern "C"
