// A JNI environment without a Java VM, for driving the natives from C++: byte arrays live in
// the fake, and it records every misuse (an element pointer released twice or never, a mode
// other than JNI_ABORT, a region written out of bounds, a changed input) as an error. Any of its
// calls can be told to fail the way a VM that is out of memory does.
#ifndef TALVEX_TESTS_SUPPORT_FAKE_JNI_H
#define TALVEX_TESTS_SUPPORT_FAKE_JNI_H

#include <jni.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class FakeJni {
 public:
  FakeJni();
  ~FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() { return &env_; }
  JavaVM* vm() { return &vm_; }
  // A new Java array holding bytes; it lives as long as the fake.
  jbyteArray make(const Bytes& bytes);
  // The bytes of a Java array made by make() or by a native.
  Bytes bytes(jbyteArray array) const;
  // Drops every array made so far (their handles become invalid).
  void clearArrays() { arrays_.clear(); }

  bool failGetElements = false;  // GetByteArrayElements yields null
  bool failNewArray = false;     // NewByteArray yields null
  bool failGetEnv = false;       // the VM's GetEnv yields JNI_EVERSION
  bool failFindClass = false;    // FindClass yields null (with an exception pending)
  bool failRegister = false;     // RegisterNatives yields -1

  // What the load and unload hooks did: the version GetEnv was last asked for, the class name
  // looked up, the methods registered, the number of UnregisterNatives calls, and whether an
  // exception is still pending.
  jint askedVersion = 0;
  std::string foundClass;
  std::vector<JNINativeMethod> registered;
  int unregisterCalls = 0;
  bool exceptionPending = false;

  // Misuses seen so far, and element pointers handed out and not yet released.
  std::vector<std::string> errors;
  size_t outstandingElements() const { return elements_.size(); }

 private:
  struct Array {
    Bytes data;
  };
  struct Elements {
    jbyteArray array;
    Bytes original;
  };
  static FakeJni* self(JNIEnv* env);
  static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array);
  static jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* isCopy);
  static void JNICALL ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elems, jint mode);
  static jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize len);
  static void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize len,
                                         const jbyte* buf);
  static jint JNICALL GetEnv(JavaVM* vm, void** penv, jint version);
  static jclass JNICALL FindClass(JNIEnv* env, const char* name);
  static void JNICALL ExceptionClear(JNIEnv* env);
  static jint JNICALL RegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods,
                                      jint count);
  static jint JNICALL UnregisterNatives(JNIEnv* env, jclass cls);
  Array* find(jobject array);

  JNIEnv env_;
  JNINativeInterface_ table_;
  JavaVM vm_;
  JNIInvokeInterface_ invoke_;
  int classToken_ = 0;
  std::map<jobject, std::unique_ptr<Array>> arrays_;
  std::map<jbyte*, Elements> elements_;
};

#endif
