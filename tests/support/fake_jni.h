// A JNI environment without a Java VM, for driving the natives from C++: byte arrays live in
// the fake, and it records every misuse (an element pointer released twice or never, a mode
// other than JNI_ABORT, a region read or written out of bounds, a changed input, a strong global
// reference, a weak one deleted twice or never) as an error. Any of its calls can be told to fail
// the way a VM that is out of memory does.
//
// Its GetByteArrayElements behaves as HotSpot's: it hands out a heap copy and frees it on release
// without wiping it. The fake keeps what each released copy held, so that a test can see the
// input bytes a native left behind in freed memory.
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
  // Drops every array made so far (their handles become invalid), and the pool.
  void clearArrays() {
    arrays_.clear();
    pool_.clear();
    nextPooled_ = 0;
  }
  // From now on every new array (make, NewByteArray) is one of count records made here, each
  // with room for capacity bytes, so that making one calls no allocator: for counting the heap
  // calls of the natives. NewByteArray yields null once they are used up, or for a longer array.
  void preallocate(size_t count, size_t capacity);

  bool failNewWeakRef = false;  // NewWeakGlobalRef yields null (with an exception pending)
  bool failNewArray = false;    // NewByteArray yields null
  bool failGetEnv = false;      // the VM's GetEnv yields JNI_EVERSION
  bool failFindClass = false;   // FindClass yields null (with an exception pending)
  bool failRegister = false;    // RegisterNatives yields -1
  // FindClass finds another class of the same name (as at unload, when it searches the system
  // class loader rather than the one that loaded the library).
  bool findOtherClass = false;
  // The registered class has been collected: a weak reference to it yields null.
  bool classCollected = false;

  // What the load and unload hooks did: the version GetEnv was last asked for, the class name
  // looked up, the methods registered, the number of UnregisterNatives calls, and whether an
  // exception is still pending.
  jint askedVersion = 0;
  std::string foundClass;
  std::vector<JNINativeMethod> registered;
  int unregisterCalls = 0;
  bool exceptionPending = false;

  // Misuses seen so far, element pointers handed out and not yet released, weak global
  // references not yet deleted, and whether some released element copy held `bytes`.
  std::vector<std::string> errors;
  size_t outstandingElements() const { return elements_.size(); }
  int liveWeakRefs = 0;
  bool leftInFreedCopies(const Bytes& bytes) const;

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
  static void JNICALL ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elems,
                                               jint mode);
  static jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize len);
  static void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize len,
                                         const jbyte* buf);
  static jint JNICALL GetEnv(JavaVM* vm, void** penv, jint version);
  static jclass JNICALL FindClass(JNIEnv* env, const char* name);
  static void JNICALL ExceptionClear(JNIEnv* env);
  static jint JNICALL RegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods,
                                      jint count);
  static jint JNICALL UnregisterNatives(JNIEnv* env, jclass cls);
  static void JNICALL GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize len,
                                         jbyte* buf);
  static jweak JNICALL NewWeakGlobalRef(JNIEnv* env, jobject obj);
  static void JNICALL DeleteWeakGlobalRef(JNIEnv* env, jweak ref);
  static jobject JNICALL NewGlobalRef(JNIEnv* env, jobject obj);
  static jobject JNICALL NewLocalRef(JNIEnv* env, jobject ref);
  static void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref);
  // A new array of len zero bytes, from the pool when there is one; null if the pool is used up.
  Array* take(size_t len, jbyteArray* handle);
  Array* find(jobject array);
  // The array, if start and len lie inside it; null (with the misuse recorded for call) if not.
  Array* region(jbyteArray array, jsize start, jsize len, const char* call);

  JNIEnv env_;
  JNINativeInterface_ table_;
  JavaVM vm_;
  JNIInvokeInterface_ invoke_;
  int classToken_ = 0;
  int otherClassToken_ = 0;
  int weakToken_ = 0;
  std::vector<Bytes> freedCopies_;
  std::map<jobject, std::unique_ptr<Array>> arrays_;
  std::map<jbyte*, Elements> elements_;
  std::vector<Array*> pool_;  // records of arrays_, handed out in order
  size_t poolCapacity_ = 0;
  size_t nextPooled_ = 0;
};

#endif
