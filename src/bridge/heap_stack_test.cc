// Memory use of the library: no heap allocation below the bridge once a context's tables exist,
// exactly one work buffer per data native, and the deepest stack of the RSA path. The program
// replaces malloc and free to count the calls made while a flag is up, and drives the natives
// through the test fake of the Java VM, its arrays taken from a pool allocated beforehand. Built
// without AddressSanitizer only, whose allocator it would displace.
#include <gtest/gtest.h>
#include <jni.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "b64/b64.h"
#include "bridge/bridge.h"
#include "common/bytes.h"
#include "envelope/envelope.h"
#include "rsa/rsa.h"
#include "support/fake_jni.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

bool g_counting = false;
int g_mallocs = 0;
int g_frees = 0;

}  // namespace

extern "C" void* malloc(size_t n) {
  if (g_counting) ++g_mallocs;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  if (g_counting) ++g_mallocs;
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  if (g_counting) ++g_mallocs;
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
  if (g_counting && p != nullptr) ++g_frees;
  __libc_free(p);
}

namespace {

// Counts the heap calls made by f.
template <typename F>
void Count(F f, int* mallocs, int* frees) {
  g_mallocs = g_frees = 0;
  g_counting = true;
  f();
  g_counting = false;
  *mallocs = g_mallocs;
  *frees = g_frees;
}

// The natives run in the test fake of the VM, its arrays taken from a pool made before any
// counting.
constexpr size_t kPoolArrays = 64;
constexpr size_t kPoolArrayBytes = 64 * 1024 + 256;

typedef jbyteArray (*DataNative)(JNIEnv*, jclass, jbyteArray);

TEST(Heap, OneWorkBufferPerDataNative) {
  FakeJni vm;
  vm.preallocate(kPoolArrays, kPoolArrayBytes);
  ASSERT_TRUE(Java_com_orvik_util_TalvexEncrypt_nativeTalvexInit(vm.env(), nullptr));
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  jbyteArray in = vm.make(data);
  // The first envelope call builds the context's two tables; every call after it takes only
  // its work buffer.
  ASSERT_NE(Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt(vm.env(), nullptr, in), nullptr);
  jbyteArray sealed = Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt(vm.env(), nullptr, in);
  jbyteArray text = Java_com_orvik_util_TalvexEncrypt_nativeAESB64Encrypt(vm.env(), nullptr, in);
  jbyteArray b64 = Java_com_orvik_util_TalvexEncrypt_nativeB64Encode(vm.env(), nullptr, in);
  ASSERT_NE(sealed, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(b64, nullptr);
  struct Case {
    const char* name;
    DataNative native;
    jbyteArray input;
  } cases[] = {
      {"nativeAESEncrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, in},
      {"nativeAESEncryptV2", Java_com_orvik_util_TalvexEncrypt_nativeAESEncryptV2, in},
      {"nativeAESDecrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt, sealed},
      {"nativeAESB64Encrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESB64Encrypt, in},
      {"nativeAESB64Decrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESB64Decrypt, text},
      {"nativeRSAEncrypt", Java_com_orvik_util_TalvexEncrypt_nativeRSAEncrypt, in},
      {"nativeB64Encode", Java_com_orvik_util_TalvexEncrypt_nativeB64Encode, in},
      {"nativeB64Decode", Java_com_orvik_util_TalvexEncrypt_nativeB64Decode, b64},
  };
  for (const Case& c : cases) {
    int mallocs = 0, frees = 0;
    jbyteArray out = nullptr;
    Count([&] { out = c.native(vm.env(), nullptr, c.input); }, &mallocs, &frees);
    EXPECT_NE(out, nullptr) << c.name;
    EXPECT_EQ(mallocs, 1) << c.name;
    EXPECT_EQ(frees, 1) << c.name;
  }
  EXPECT_EQ(vm.bytes(Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt(vm.env(), nullptr, sealed)),
            data);
  Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(vm.env(), nullptr);
  EXPECT_TRUE(vm.errors.empty()) << vm.errors.front();
}

TEST(Heap, NothingBelowTheBridge) {
  CipherContext* ctx = GA04();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(GA60(ctx), 0);
  const uint32_t n = 5000;
  const uint32_t text_size = static_cast<uint32_t>(GA13(ctx, n));
  const uint32_t rsa_size = static_cast<uint32_t>(GA17(ctx, n));
  std::vector<uint32_t> words(text_size / 4 + 1, 0);  // 4-byte aligned
  uint8_t* buf = reinterpret_cast<uint8_t*>(words.data());
  int mallocs = 0, frees = 0;
  Count(
      [&] {
        talvex::store32le(buf, n);
        GA10(ctx, buf, static_cast<uint32_t>(GA09(ctx, n)));
        GA12(ctx, buf, static_cast<uint32_t>(GA09(ctx, n)));
        GA11(ctx, buf, static_cast<uint32_t>(GA09(ctx, n)));
        talvex::store32le(buf, n);
        GA14(ctx, buf, text_size);
        GA16(ctx, buf);
        GC02(buf, n, 0);
        GC03(buf, 0);
        talvex::store32le(buf, n);
        GA18(ctx, buf, rsa_size);
        GA20(ctx, buf, rsa_size);  // refused (not made by the opening key) after the RSA step
        uint8_t block[128] = {0};
        GF05(block, block, 128, ga82);
      },
      &mallocs, &frees);
  EXPECT_EQ(mallocs, 0);
  EXPECT_EQ(frees, 0);
  GA05(ctx);
}

// ---- Stack depth: the deepest call runs on a thread whose painted stack is read back ----

// glibc refuses stacks below its platform minimum (128 KiB on aarch64).
constexpr size_t kStackSize = 256 * 1024;
constexpr uint8_t kPaint = 0xA5;

struct StackRun {
  void (*body)();
  uint8_t* stack;
};

void* RunBody(void* arg) {
  static_cast<StackRun*>(arg)->body();
  return nullptr;
}

// Bytes of stack that body used on a fresh thread, thread start-up included. When the thread
// cannot be run on the painted stack, a failure is recorded and 0 returned.
size_t StackUse(void (*body)()) {
  void* mem = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    ADD_FAILURE() << "mmap of a " << kStackSize << "-byte stack failed";
    return 0;
  }
  uint8_t* stack = static_cast<uint8_t*>(mem);
  std::memset(stack, kPaint, kStackSize);
  StackRun run = {body, stack};
  pthread_attr_t attr;
  bool ran = false;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "pthread_attr_init: " << std::strerror(rc);
  } else {
    rc = pthread_attr_setstack(&attr, stack, kStackSize);
    if (rc != 0) {
      ADD_FAILURE() << "pthread_attr_setstack(" << kStackSize << " bytes): " << std::strerror(rc);
    } else {
      pthread_t thread;
      rc = pthread_create(&thread, &attr, RunBody, &run);
      if (rc != 0) {
        ADD_FAILURE() << "pthread_create: " << std::strerror(rc);
      } else {
        ran = pthread_join(thread, nullptr) == 0;
        if (!ran) ADD_FAILURE() << "pthread_join failed";
      }
    }
    pthread_attr_destroy(&attr);
  }
  size_t untouched = 0;
  while (untouched < kStackSize && stack[untouched] == kPaint) ++untouched;
  munmap(mem, kStackSize);
  return ran ? kStackSize - untouched : 0;
}

CipherContext* g_ctx = nullptr;

void Nothing() {}

void RsaOpen() {
  // GA20 runs the whole chain: envelope, type 1 block, public operation, exponentiation,
  // modular square and multiply, reduction, division.
  alignas(4) uint8_t env[144] = {0};
  env[1] = 0x42;
  GA20(g_ctx, env, sizeof env);
}

void RsaSeal() {
  alignas(4) uint8_t env[144] = {0};
  talvex::store32le(env, 100);
  GA18(g_ctx, env, sizeof env);
}

TEST(Stack, RsaPathStaysUnderThreeKilobytes) {
  g_ctx = GA04();
  ASSERT_NE(g_ctx, nullptr);
  ASSERT_EQ(GA60(g_ctx), 0);
  // An empty thread still uses some stack: zero means the paint was never read back.
  const size_t base = StackUse(Nothing);
  ASSERT_GT(base, 0u) << "no stack use measured";
  const size_t open_total = StackUse(RsaOpen);
  const size_t seal_total = StackUse(RsaSeal);
  ASSERT_GT(open_total, base);
  ASSERT_GT(seal_total, base);
  const size_t open = open_total - base;
  const size_t seal = seal_total - base;
  RecordProperty("rsa_open_stack_bytes", static_cast<int>(open));
  RecordProperty("rsa_seal_stack_bytes", static_cast<int>(seal));
  std::printf("deepest stack: open %zu bytes, seal %zu bytes\n", open, seal);
  EXPECT_LT(open, 3072u);
  EXPECT_LT(seal, 3072u);
  GA05(g_ctx);
}

}  // namespace
