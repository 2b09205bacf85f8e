// The natives of com.orvik.util.TalvexEncrypt and the library's load and unload hooks. All
// natives are static on the Java side; the class argument is ignored. Every data native takes
// one byte array and returns a new byte array, or null on any failure; the input array is never
// changed.
#ifndef TALVEX_BRIDGE_BRIDGE_H
#define TALVEX_BRIDGE_BRIDGE_H

#include <jni.h>

#include "common/export.h"

extern "C" {

// Creates the process-wide context (releasing a former one); true when one was created.
TALVEX_EXPORT jboolean JNICALL Java_com_orvik_util_TalvexEncrypt_nativeTalvexInit(JNIEnv*, jclass);
// Releases the context, if any, and clears the pointer.
TALVEX_EXPORT void JNICALL Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(JNIEnv*, jclass);
// The version word: major, minor and patch in the top three bytes (1.2.1 is 0x01020100).
TALVEX_EXPORT jint JNICALL Java_com_orvik_util_TalvexEncrypt_nativeTalvexGetVersion(JNIEnv*,
                                                                                    jclass);
// B64 text of the bytes (symbols and marker), or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeB64Encode(JNIEnv*, jclass,
                                                                                   jbyteArray);
// Bytes decoded from B64 text, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeB64Decode(JNIEnv*, jclass,
                                                                                   jbyteArray);
// 2: the version of the B64 codec.
TALVEX_EXPORT jint JNICALL Java_com_orvik_util_TalvexEncrypt_nativeB64GetVersion(JNIEnv*, jclass);

// Version 1 AES envelope of the bytes, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt(JNIEnv*, jclass,
                                                                                    jbyteArray);
// Version 2 AES envelope of the bytes, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESEncryptV2(JNIEnv*,
                                                                                      jclass,
                                                                                      jbyteArray);
// Payload of a version 1 AES envelope, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt(JNIEnv*, jclass,
                                                                                    jbyteArray);
// Version 1 text envelope of the bytes, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESB64Encrypt(JNIEnv*,
                                                                                       jclass,
                                                                                       jbyteArray);
// Version 2 text envelope of the bytes, or null.
TALVEX_EXPORT jbyteArray JNICALL
Java_com_orvik_util_TalvexEncrypt_nativeAESB64EncryptV2(JNIEnv*, jclass, jbyteArray);
// Payload of a version 1 text envelope, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeAESB64Decrypt(JNIEnv*,
                                                                                       jclass,
                                                                                       jbyteArray);
// RSA envelope of the bytes for the sealing key pair, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeRSAEncrypt(JNIEnv*, jclass,
                                                                                    jbyteArray);
// Payload of an RSA envelope made with the opening key pair, or null.
TALVEX_EXPORT jbyteArray JNICALL Java_com_orvik_util_TalvexEncrypt_nativeRSADecrypt(JNIEnv*, jclass,
                                                                                    jbyteArray);

// Registers the eleven table natives on the class; JNI_VERSION_1_4, or -1 to refuse the load.
TALVEX_EXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);
// Unregisters the natives of the class registered at load, if that class is still alive.
TALVEX_EXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* reserved);

}  // extern "C"

#endif
