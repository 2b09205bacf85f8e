// The natives under faults of their environment, through a fake JNI environment and the fault
// build of the library: every allocation of a call made to fail in turn, the random source
// failing, the VM refusing array elements or a new array, and hostile envelopes. In each case
// the native must give null, release everything it took (counted block by block), leave the
// context usable and misuse no JNI call.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <random>
#include <string>

#include "bridge/bridge.h"
#include "bridge/data_native.h"
#include "envelope/envelope.h"
#include "support/fake_jni.h"
#include "fault_hooks.h"
#include "talvex_version.h"

namespace {

using Native = jbyteArray(JNICALL*)(JNIEnv*, jclass, jbyteArray);

Bytes read_file(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 3));
  return b;
}

// One data native with an input it must accept and a check of its result.
struct Case {
  std::string name;
  Native native;
  bool needsContext;
  Bytes input;
  // Checks a non-null result; null means the input is to be made by make() first.
  std::function<void(FakeJni&, const Bytes&)> check;
};

class NativeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(env(), nullptr);
    talvex_fault_reset();
    baseline_ = talvex_fault_live_blocks();
  }

  void TearDown() override {
    Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(env(), nullptr);
    talvex_fault_reset();
    EXPECT_EQ(talvex_fault_live_blocks(), baseline_) << "library blocks left after destroy";
    EXPECT_EQ(jni_.outstandingElements(), 0u);
    for (const std::string& e : jni_.errors) ADD_FAILURE() << "JNI misuse: " << e;
  }

  JNIEnv* env() { return jni_.env(); }

  bool init() {
    return Java_com_orvik_util_TalvexEncrypt_nativeTalvexInit(env(), nullptr) == JNI_TRUE;
  }

  // Calls native on bytes and returns the result's bytes; *isNull tells a null result.
  Bytes call(Native native, const Bytes& input, bool* isNull) {
    jbyteArray in = jni_.make(input);
    jbyteArray out = native(env(), nullptr, in);
    EXPECT_EQ(jni_.bytes(in), input) << "the input array changed";
    *isNull = out == nullptr;
    return out == nullptr ? Bytes() : jni_.bytes(out);
  }

  // Library blocks that the context's tables hold.
  static long table_blocks() {
    const CipherContext* ctx = talvex::g_context;
    if (ctx == nullptr) return 0;
    return (ctx->crcTable != nullptr ? 1 : 0) + (ctx->aesContext != nullptr ? 1 : 0);
  }

  std::vector<Case> cases() {
    std::vector<Case> all;
    const Bytes payload = pattern(40, 7);
    const Bytes longPayload = pattern(100, 9);
    auto opensTo = [this](Native opener, const Bytes& expected) {
      return [this, opener, expected](FakeJni&, const Bytes& sealed) {
        bool isNull = true;
        const Bytes opened = call(opener, sealed, &isNull);
        ASSERT_FALSE(isNull);
        EXPECT_EQ(opened, expected);
      };
    };
    auto sizeIs = [](size_t n) {
      return [n](FakeJni&, const Bytes& out) { EXPECT_EQ(out.size(), n); };
    };
    auto equals = [](const Bytes& expected) {
      return [expected](FakeJni&, const Bytes& out) { EXPECT_EQ(out, expected); };
    };
    all.push_back({"B64Encode", Java_com_orvik_util_TalvexEncrypt_nativeB64Encode, false, payload,
                   opensTo(Java_com_orvik_util_TalvexEncrypt_nativeB64Decode, payload)});
    all.push_back({"AESEncrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, true, payload,
                   opensTo(Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt, payload)});
    all.push_back({"AESEncryptV2", Java_com_orvik_util_TalvexEncrypt_nativeAESEncryptV2, true,
                   payload, sizeIs(68)});
    all.push_back({"AESB64Encrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESB64Encrypt, true,
                   payload,
                   opensTo(Java_com_orvik_util_TalvexEncrypt_nativeAESB64Decrypt, payload)});
    all.push_back({"AESB64EncryptV2", Java_com_orvik_util_TalvexEncrypt_nativeAESB64EncryptV2, true,
                   payload, sizeIs(93)});
    all.push_back({"RSAEncrypt", Java_com_orvik_util_TalvexEncrypt_nativeRSAEncrypt, true,
                   longPayload, sizeIs(144)});

    // The decrypting natives get what the encrypting ones made (with no fault armed).
    bool isNull = true;
    EXPECT_TRUE(init());
    const Bytes text = call(Java_com_orvik_util_TalvexEncrypt_nativeB64Encode, payload, &isNull);
    all.push_back({"B64Decode", Java_com_orvik_util_TalvexEncrypt_nativeB64Decode, false, text,
                   equals(payload)});
    const Bytes aes = call(Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, payload, &isNull);
    all.push_back({"AESDecrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt, true, aes,
                   equals(payload)});
    const Bytes aesText =
        call(Java_com_orvik_util_TalvexEncrypt_nativeAESB64Encrypt, payload, &isNull);
    all.push_back({"AESB64Decrypt", Java_com_orvik_util_TalvexEncrypt_nativeAESB64Decrypt, true,
                   aesText, equals(payload)});
    const std::string dir = TALVEX_HOSTILE_FIXTURES "/jni/";
    all.push_back({"RSADecrypt", Java_com_orvik_util_TalvexEncrypt_nativeRSADecrypt, true,
                   read_file(dir + "rsa-open-200.env"),
                   equals(read_file(dir + "rsa-open-200.plain"))});
    Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(env(), nullptr);
    for (const Case& c : all) EXPECT_FALSE(c.input.empty()) << c.name;
    return all;
  }

  FakeJni jni_;
  long baseline_ = 0;
};

// Every allocation a call makes on a fresh context (the two tables and the work buffer) fails
// in turn: the call gives null, frees its work buffer, keeps whichever table it did build, and
// the next call on the same context builds the rest and succeeds.
TEST_F(NativeFaults, EveryAllocationSiteFails) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(init());
    const long before = talvex_fault_malloc_calls();
    bool isNull = true;
    const Bytes good = call(c.native, c.input, &isNull);
    const long sites = talvex_fault_malloc_calls() - before;
    ASSERT_FALSE(isNull);
    c.check(jni_, good);
    EXPECT_EQ(sites, c.needsContext ? 3 : 1) << "tables and work buffer, or the work buffer alone";
    Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(env(), nullptr);

    for (long site = 1; site <= sites; ++site) {
      SCOPED_TRACE("failing allocation " + std::to_string(site));
      ASSERT_TRUE(init());
      const long live = talvex_fault_live_blocks();
      talvex_fault_fail_malloc_at(site);
      call(c.native, c.input, &isNull);
      talvex_fault_fail_malloc_at(0);
      EXPECT_TRUE(isNull);
      EXPECT_EQ(talvex_fault_live_blocks(), live + table_blocks())
          << "a block of the call was kept";
      const Bytes again = call(c.native, c.input, &isNull);
      ASSERT_FALSE(isNull) << "the context is not usable after the failure";
      c.check(jni_, again);
      EXPECT_EQ(table_blocks(), c.needsContext ? 2 : 0);
      Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy(env(), nullptr);
      EXPECT_EQ(talvex_fault_live_blocks(), baseline_);
    }
  }
}

// A failed context allocation leaves no context: the envelope natives refuse, the B64 natives
// still work, and the next init succeeds.
TEST_F(NativeFaults, ContextAllocationFails) {
  talvex_fault_fail_malloc_at(1);
  EXPECT_FALSE(init());
  talvex_fault_fail_malloc_at(0);
  EXPECT_EQ(talvex::g_context, nullptr);
  EXPECT_EQ(talvex_fault_live_blocks(), baseline_);
  bool isNull = false;
  call(Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, pattern(5, 1), &isNull);
  EXPECT_TRUE(isNull);
  call(Java_com_orvik_util_TalvexEncrypt_nativeB64Encode, pattern(5, 1), &isNull);
  EXPECT_FALSE(isNull);
  EXPECT_TRUE(init());
  call(Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, pattern(5, 1), &isNull);
  EXPECT_FALSE(isNull);
}

// A table build that fails half way keeps the table it made and retries only the missing one.
TEST_F(NativeFaults, TableBuildIsRetried) {
  CipherContext* ctx = GA04();
  ASSERT_NE(ctx, nullptr);
  for (long site = 1; site <= 2; ++site) {
    talvex_fault_fail_malloc_at(site);
    EXPECT_EQ(GA60(ctx), -1);
    talvex_fault_fail_malloc_at(0);
    EXPECT_EQ(ctx->crcTable == nullptr, site == 1);
    EXPECT_EQ(ctx->aesContext == nullptr, site == 2);
    const long calls = talvex_fault_malloc_calls();
    EXPECT_EQ(GA60(ctx), 0);
    EXPECT_EQ(talvex_fault_malloc_calls() - calls, 1) << "only the missing table is built";
    EXPECT_EQ(GA60(ctx), 0);
    EXPECT_EQ(talvex_fault_malloc_calls() - calls, 1) << "built tables are kept";
    GA05(ctx);
    ctx = GA04();
    ASSERT_NE(ctx, nullptr);
  }
  GA05(ctx);
}

// A failing random source makes every encrypting native refuse, whichever of its draws fails
// (the RSA envelope draws twice: the session key and the padding), and nothing else.
TEST_F(NativeFaults, RandomSourceFails) {
  const std::vector<Case> all = cases();
  ASSERT_TRUE(init());
  bool isNull = true;
  // Tables first, so that only the work buffer of each call is counted as live.
  call(Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, pattern(5, 1), &isNull);
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const long before = talvex_fault_random_calls();
    const Bytes good = call(c.native, c.input, &isNull);
    ASSERT_FALSE(isNull);
    long draws = talvex_fault_random_calls() - before;
    const bool encrypts = c.name.find("Encrypt") != std::string::npos;
    if (c.name == "RSAEncrypt") {
      // The session key, then the padding; a zero among the padding bytes draws again.
      EXPECT_GE(draws, 2);
      draws = 2;
    } else {
      EXPECT_EQ(draws, encrypts ? 1 : 0);
    }
    for (long draw = 1; draw <= draws; ++draw) {
      SCOPED_TRACE("failing draw " + std::to_string(draw));
      const long live = talvex_fault_live_blocks();
      talvex_fault_fail_random_at(draw);
      call(c.native, c.input, &isNull);
      talvex_fault_fail_random_at(0);
      EXPECT_TRUE(isNull);
      EXPECT_EQ(talvex_fault_live_blocks(), live);
    }
    talvex_fault_fail_random_always(1);
    const Bytes out = call(c.native, c.input, &isNull);
    talvex_fault_fail_random_always(0);
    EXPECT_EQ(isNull, encrypts);
    if (!isNull) c.check(jni_, out);
    const Bytes again = call(c.native, c.input, &isNull);
    ASSERT_FALSE(isNull);
    c.check(jni_, again);
  }
}

// The VM refusing the result array gives null and leaks nothing.
TEST_F(NativeFaults, VmRefusesResultArray) {
  const std::vector<Case> all = cases();
  ASSERT_TRUE(init());
  bool isNull = true;
  call(Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, pattern(5, 1), &isNull);
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const long live = talvex_fault_live_blocks();
    jni_.failNewArray = true;
    call(c.native, c.input, &isNull);
    jni_.failNewArray = false;
    EXPECT_TRUE(isNull);
    EXPECT_EQ(talvex_fault_live_blocks(), live);
    const Bytes out = call(c.native, c.input, &isNull);
    ASSERT_FALSE(isNull);
    c.check(jni_, out);
  }
}

// No native leaves its input in memory the VM frees: a VM's element copy is freed unwiped, so
// the input is read straight into the work buffer, which is wiped.
TEST_F(NativeFaults, InputLeftInNoFreedCopy) {
  const std::vector<Case> all = cases();
  ASSERT_TRUE(init());
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    bool isNull = true;
    const Bytes out = call(c.native, c.input, &isNull);
    ASSERT_FALSE(isNull);
    c.check(jni_, out);
    EXPECT_FALSE(jni_.leftInFreedCopies(c.input)) << "the input stayed in a freed element copy";
  }
}

// Envelope natives without a context refuse before they take anything.
TEST_F(NativeFaults, NoContext) {
  for (const Case& c : cases()) {
    if (!c.needsContext) continue;
    SCOPED_TRACE(c.name);
    const long mallocs = talvex_fault_malloc_calls();
    bool isNull = false;
    call(c.native, c.input, &isNull);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(talvex_fault_malloc_calls(), mallocs);
  }
}

// Random and damaged envelopes of many lengths through every decrypting native: a result or
// null, never a kept block or a JNI misuse.
TEST_F(NativeFaults, HostileEnvelopesLeakNothing) {
  const std::vector<Case> all = cases();
  ASSERT_TRUE(init());
  bool isNull = true;
  call(Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt, pattern(5, 1), &isNull);
  const long live = talvex_fault_live_blocks();
  std::mt19937 rng(7);
  for (const Case& c : all) {
    if (c.name.find("Decrypt") == std::string::npos && c.name != "B64Decode") continue;
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 300; ++i) {
      Bytes input;
      if (i % 2 == 0) {
        input.resize(rng() % 300 + 1);
        for (auto& b : input) b = static_cast<uint8_t>(rng());
      } else {
        // The valid input with one byte changed, or cut, or lengthened.
        input = c.input;
        switch (i % 6) {
          case 1:
            input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 3:
            input.resize(rng() % input.size() + 1);
            break;
          default:
            input.push_back(static_cast<uint8_t>(rng()));
            break;
        }
      }
      call(c.native, input, &isNull);
      ASSERT_EQ(talvex_fault_live_blocks(), live);
    }
  }
}

// The load hook registers the eleven table natives and refuses the load when the VM cannot give
// an environment, the class is missing, no reference to it can be kept or registration fails,
// clearing what it left pending; the unload hook unregisters exactly the class registered at
// load while it lives; neither hook takes memory.
TEST_F(NativeFaults, LoadAndUnloadHooks) {
  const long mallocs = talvex_fault_malloc_calls();
  EXPECT_EQ(JNI_OnLoad(jni_.vm(), nullptr), JNI_VERSION_1_4);
  EXPECT_EQ(jni_.askedVersion, JNI_VERSION_1_4);
  EXPECT_EQ(jni_.foundClass, "com/orvik/util/TalvexEncrypt");
  const std::vector<std::pair<std::string, void*>> table = {
      {"nativeTalvexInit",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeTalvexInit)},
      {"nativeTalvexDestroy",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeTalvexDestroy)},
      {"nativeTalvexGetVersion",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeTalvexGetVersion)},
      {"nativeB64Encode",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeB64Encode)},
      {"nativeB64Decode",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeB64Decode)},
      {"nativeB64GetVersion",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeB64GetVersion)},
      {"nativeAESEncrypt",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeAESEncrypt)},
      {"nativeAESEncryptV2",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeAESEncryptV2)},
      {"nativeAESDecrypt",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt)},
      {"nativeRSAEncrypt",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeRSAEncrypt)},
      {"nativeRSADecrypt",
       reinterpret_cast<void*>(&Java_com_orvik_util_TalvexEncrypt_nativeRSADecrypt)},
  };
  ASSERT_EQ(jni_.registered.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(jni_.registered[i].name, table[i].first) << i;
    EXPECT_EQ(jni_.registered[i].fnPtr, table[i].second) << i;
  }
  EXPECT_EQ(jni_.liveWeakRefs, 1);
  // At unload a lookup by name would find another class; the registered one is unregistered.
  jni_.findOtherClass = true;
  JNI_OnUnload(jni_.vm(), nullptr);
  jni_.findOtherClass = false;
  EXPECT_EQ(jni_.askedVersion, JNI_VERSION_1_2);
  EXPECT_EQ(jni_.unregisterCalls, 1);
  EXPECT_EQ(jni_.liveWeakRefs, 0);
  JNI_OnUnload(jni_.vm(), nullptr);
  EXPECT_EQ(jni_.unregisterCalls, 1) << "a second unload has nothing to unregister";

  // A class already collected is not unregistered; its reference is still deleted.
  ASSERT_EQ(JNI_OnLoad(jni_.vm(), nullptr), JNI_VERSION_1_4);
  jni_.classCollected = true;
  JNI_OnUnload(jni_.vm(), nullptr);
  jni_.classCollected = false;
  EXPECT_EQ(jni_.unregisterCalls, 1);
  EXPECT_EQ(jni_.liveWeakRefs, 0);

  // A refused load keeps no reference, and the unload after it unregisters nothing.
  for (int fault = 0; fault < 4; ++fault) {
    SCOPED_TRACE(fault);
    jni_.failGetEnv = fault == 0;
    jni_.failFindClass = fault == 1;
    jni_.failNewWeakRef = fault == 2;
    jni_.failRegister = fault == 3;
    EXPECT_EQ(JNI_OnLoad(jni_.vm(), nullptr), -1);
    EXPECT_FALSE(jni_.exceptionPending);
    EXPECT_EQ(jni_.liveWeakRefs, 0);
    jni_.failGetEnv = false;
    JNI_OnUnload(jni_.vm(), nullptr);
    EXPECT_FALSE(jni_.exceptionPending);
  }
  EXPECT_EQ(jni_.unregisterCalls, 1);
  EXPECT_EQ(Java_com_orvik_util_TalvexEncrypt_nativeTalvexGetVersion(env(), nullptr),
            TALVEX_VERSION_WORD);
  EXPECT_EQ(Java_com_orvik_util_TalvexEncrypt_nativeB64GetVersion(env(), nullptr), 2);
  EXPECT_EQ(talvex_fault_malloc_calls(), mallocs);
}

}  // namespace
