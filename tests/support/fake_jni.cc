/*
 * Fills JNI function tables with static functions that work on C++ containers, so natives run
 * against them as against a VM. A call finds its FakeJni through a reserved slot of the table,
 * then looks its handle up in arrays_ or compares it with the address of a token member. Misuse is
 * appended to errors rather than aborting, so a test reads errors, outstandingElements and
 * liveWeakRefs after the native returns. The fail flags are read at the time of the call and can
 * be changed between calls.
 */
#include "support/fake_jni.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

// Table entries not assigned here stay null, so a native that calls a JNI function the fake lacks
// crashes at once instead of passing unnoticed.
FakeJni::FakeJni() {
  memset(&table_, 0, sizeof table_);
  table_.GetArrayLength = &FakeJni::GetArrayLength;
  table_.GetByteArrayElements = &FakeJni::GetByteArrayElements;
  table_.ReleaseByteArrayElements = &FakeJni::ReleaseByteArrayElements;
  table_.NewByteArray = &FakeJni::NewByteArray;
  table_.SetByteArrayRegion = &FakeJni::SetByteArrayRegion;
  table_.FindClass = &FakeJni::FindClass;
  table_.ExceptionClear = &FakeJni::ExceptionClear;
  table_.RegisterNatives = &FakeJni::RegisterNatives;
  table_.UnregisterNatives = &FakeJni::UnregisterNatives;
  table_.GetByteArrayRegion = &FakeJni::GetByteArrayRegion;
  table_.NewWeakGlobalRef = &FakeJni::NewWeakGlobalRef;
  table_.DeleteWeakGlobalRef = &FakeJni::DeleteWeakGlobalRef;
  table_.NewGlobalRef = &FakeJni::NewGlobalRef;
  table_.NewLocalRef = &FakeJni::NewLocalRef;
  table_.DeleteLocalRef = &FakeJni::DeleteLocalRef;
  memset(&invoke_, 0, sizeof invoke_);
  invoke_.GetEnv = &FakeJni::GetEnv;
  invoke_.reserved0 = this;
  vm_.functions = &invoke_;
  // The fake is found again from the environment through the table's first reserved slot.
  table_.reserved0 = this;
  env_.functions = &table_;
}

// A release erases its entry, so what remains in elements_ is the copies still held, and none is
// freed twice.
FakeJni::~FakeJni() {
  for (auto& e : elements_) free(e.first);
}

FakeJni* FakeJni::self(JNIEnv* env) {
  return static_cast<FakeJni*>(const_cast<void*>(env->functions->reserved0));
}

// Arrays made earlier stay in arrays_ and keep valid handles; only the pool is replaced. The map
// nodes are inserted here too, so that take needs no allocation later. A count of 0 leaves the
// pool empty, which puts take back to allocating.
void FakeJni::preallocate(size_t count, size_t capacity) {
  pool_.clear();
  nextPooled_ = 0;
  poolCapacity_ = capacity;
  for (size_t i = 0; i < count; ++i) {
    auto array = std::make_unique<Array>();
    array->data.reserve(capacity);
    pool_.push_back(array.get());
    arrays_[reinterpret_cast<jobject>(array.get())] = std::move(array);
  }
}

// An Array's address serves as its handle. After preallocate(2, 64), two calls with len up to 64
// succeed and a third yields null; a len of 65 yields null without using up a record. On null the
// handle is not written, so callers set it to nullptr first.
FakeJni::Array* FakeJni::take(size_t len, jbyteArray* handle) {
  Array* a;
  if (pool_.empty()) {
    auto array = std::make_unique<Array>();
    a = array.get();
    arrays_[reinterpret_cast<jobject>(a)] = std::move(array);
  } else {
    if (nextPooled_ == pool_.size() || len > poolCapacity_) return nullptr;
    a = pool_[nextPooled_++];
  }
  a->data.assign(len, 0);  // within the reserved room for a pooled array: no allocation
  *handle = reinterpret_cast<jbyteArray>(a);
  return a;
}

jbyteArray FakeJni::make(const Bytes& bytes) {
  jbyteArray handle = nullptr;
  Array* a = take(bytes.size(), &handle);
  if (a != nullptr && !bytes.empty()) memcpy(a->data.data(), bytes.data(), bytes.size());
  return handle;
}

// Unlike find, an unknown handle gives an empty result here and records no misuse, as this is the
// test's own query.
Bytes FakeJni::bytes(jbyteArray array) const {
  auto it = arrays_.find(array);
  return it == arrays_.end() ? Bytes() : it->second->data;
}

FakeJni::Array* FakeJni::find(jobject array) {
  auto it = arrays_.find(array);
  if (it == arrays_.end()) {
    errors.push_back("unknown array handle");
    return nullptr;
  }
  return it->second.get();
}

jsize JNICALL FakeJni::GetArrayLength(JNIEnv* env, jarray array) {
  Array* a = self(env)->find(array);
  return a == nullptr ? 0 : static_cast<jsize>(a->data.size());
}

// The returned pointer is the key under which the release finds the array and a second copy of its
// bytes, kept to detect writes. An empty array still gets a one-byte block, so its pointer is
// non-null and distinct from others in use.
jbyte* JNICALL FakeJni::GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* isCopy) {
  FakeJni* f = self(env);
  Array* a = f->find(array);
  if (a == nullptr) return nullptr;
  // A copy of exactly the array's size, so that a sanitizer sees any access beyond it.
  jbyte* copy = static_cast<jbyte*>(malloc(a->data.empty() ? 1 : a->data.size()));
  memcpy(copy, a->data.data(), a->data.size());
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  f->elements_[copy] = Elements{array, a->data};
  return copy;
}

// An unknown pointer or a mismatched array returns before elems is read or freed, so a second
// release is recorded rather than corrupting the heap. The other misuses are recorded and the
// block is still freed. Nothing is copied back into the array, whatever the mode.
void JNICALL FakeJni::ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elems,
                                               jint mode) {
  FakeJni* f = self(env);
  auto it = f->elements_.find(elems);
  if (it == f->elements_.end() || it->second.array != array) {
    f->errors.push_back("release of elements not handed out for that array");
    return;
  }
  if (mode != JNI_ABORT) f->errors.push_back("elements released with a mode other than JNI_ABORT");
  if (memcmp(elems, it->second.original.data(), it->second.original.size()) != 0) {
    f->errors.push_back("the native wrote into the input array's elements");
  }
  // Freed as the VM frees it, unwiped; what it held is kept for leftInFreedCopies.
  f->freedCopies_.emplace_back(elems, elems + it->second.original.size());
  free(elems);
  f->elements_.erase(it);
}

// The match must lie wholly inside one released copy, at any offset; bytes split over two copies
// are not found. An empty search matches as soon as a non-empty copy was released.
bool FakeJni::leftInFreedCopies(const Bytes& bytes) const {
  for (const Bytes& copy : freedCopies_) {
    if (copy.size() >= bytes.size() &&
        std::search(copy.begin(), copy.end(), bytes.begin(), bytes.end()) != copy.end()) {
      return true;
    }
  }
  return false;
}

// The signs are tested before the casts, and the sum is taken in size_t because it could overflow
// jsize. For a 10-byte array, start 8 with len 3 gives 11 and is refused, while start 10 with len
// 0 is allowed.
FakeJni::Array* FakeJni::region(jbyteArray array, jsize start, jsize len, const char* call) {
  Array* a = find(array);
  if (a == nullptr) return nullptr;
  if (start < 0 || len < 0 ||
      static_cast<size_t>(start) + static_cast<size_t>(len) > a->data.size()) {
    errors.push_back(std::string(call) + " out of bounds");
    return nullptr;
  }
  return a;
}

void JNICALL FakeJni::GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize len,
                                         jbyte* buf) {
  Array* a = self(env)->region(array, start, len, "GetByteArrayRegion");
  if (a != nullptr) memcpy(buf, a->data.data() + start, static_cast<size_t>(len));
}

jbyteArray JNICALL FakeJni::NewByteArray(JNIEnv* env, jsize len) {
  FakeJni* f = self(env);
  if (len < 0) f->errors.push_back("NewByteArray with a negative length");
  // A null from failNewArray or a used-up pool is a simulated shortage and not recorded as misuse;
  // a negative length is.
  if (f->failNewArray || len < 0) return nullptr;
  jbyteArray handle = nullptr;
  f->take(static_cast<size_t>(len), &handle);
  return handle;
}

void JNICALL FakeJni::SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize len,
                                         const jbyte* buf) {
  FakeJni* f = self(env);
  Array* a = f->region(array, start, len, "SetByteArrayRegion");
  if (a == nullptr) return;
  // Elements held for any array count here, not just for the one being written, and the write
  // still takes place.
  if (!f->elements_.empty()) f->errors.push_back("a region set while array elements are held");
  memcpy(a->data.data() + start, buf, static_cast<size_t>(len));
}

// The version is noted before the failure flag is tested, so a test can check it on both paths. On
// failure penv is left unwritten.
jint JNICALL FakeJni::GetEnv(JavaVM* vm, void** penv, jint version) {
  FakeJni* f = static_cast<FakeJni*>(vm->functions->reserved0);
  f->askedVersion = version;
  if (f->failGetEnv) return JNI_EVERSION;
  *penv = &f->env_;
  return JNI_OK;
}

jclass JNICALL FakeJni::FindClass(JNIEnv* env, const char* name) {
  FakeJni* f = self(env);
  f->foundClass = name;
  if (f->failFindClass) {
    f->exceptionPending = true;
    return nullptr;
  }
  // The handles are addresses of token members, meant for comparison and never dereferenced by the
  // fake.
  return reinterpret_cast<jclass>(f->findOtherClass ? &f->otherClassToken_ : &f->classToken_);
}

void JNICALL FakeJni::ExceptionClear(JNIEnv* env) { self(env)->exceptionPending = false; }

jint JNICALL FakeJni::RegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods,
                                      jint count) {
  FakeJni* f = self(env);
  if (cls != reinterpret_cast<jclass>(&f->classToken_))
    f->errors.push_back("RegisterNatives on another class");
  if (f->failRegister) {
    f->exceptionPending = true;
    return -1;
  }
  // Replaces any earlier registration. The structs are copied but the name and signature strings
  // they point to are not, so those must outlive the test's look at them.
  f->registered.assign(methods, methods + count);
  return JNI_OK;
}

jint JNICALL FakeJni::UnregisterNatives(JNIEnv* env, jclass cls) {
  FakeJni* f = self(env);
  if (cls != reinterpret_cast<jclass>(&f->classToken_))
    f->errors.push_back("UnregisterNatives on another class");
  ++f->unregisterCalls;
  return JNI_OK;
}

// One weak reference handle, to the registered class only.
jweak JNICALL FakeJni::NewWeakGlobalRef(JNIEnv* env, jobject obj) {
  FakeJni* f = self(env);
  if (obj != reinterpret_cast<jobject>(&f->classToken_))
    f->errors.push_back("weak reference to another object");
  // Failing before the count goes up means the caller has no reference to delete.
  if (f->failNewWeakRef) {
    f->exceptionPending = true;
    return nullptr;
  }
  if (f->liveWeakRefs != 0) f->errors.push_back("a second weak reference while one is live");
  ++f->liveWeakRefs;
  return reinterpret_cast<jweak>(&f->weakToken_);
}

void JNICALL FakeJni::DeleteWeakGlobalRef(JNIEnv* env, jweak ref) {
  FakeJni* f = self(env);
  // Returning here keeps liveWeakRefs from going below zero on a repeated delete.
  if (ref != reinterpret_cast<jweak>(&f->weakToken_) || f->liveWeakRefs == 0) {
    f->errors.push_back("DeleteWeakGlobalRef of a reference not live");
    return;
  }
  --f->liveWeakRefs;
}

jobject JNICALL FakeJni::NewGlobalRef(JNIEnv* env, jobject) {
  self(env)->errors.push_back("a strong global reference (it would keep the class loader alive)");
  return nullptr;
}

jobject JNICALL FakeJni::NewLocalRef(JNIEnv* env, jobject ref) {
  FakeJni* f = self(env);
  if (ref != reinterpret_cast<jobject>(&f->weakToken_) || f->liveWeakRefs == 0) {
    f->errors.push_back("NewLocalRef of an unknown reference");
    return nullptr;
  }
  // A collected class yields null with no error recorded: it is a normal outcome that the native
  // has to handle.
  return f->classCollected ? nullptr : reinterpret_cast<jobject>(&f->classToken_);
}

// Local references are not counted, so leaking or deleting one leaves no trace.
void JNICALL FakeJni::DeleteLocalRef(JNIEnv*, jobject) {}
