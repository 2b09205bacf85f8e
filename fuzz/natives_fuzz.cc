// Hostile arrays through the decrypting natives and nativeB64Decode, with a fake JNI environment
// whose element copies are heap blocks of exactly the array's size. Input: one selector byte,
// then the array. Selector modulo 4: nativeAESDecrypt, nativeAESB64Decrypt, nativeRSADecrypt,
// nativeB64Decode; with bit 2 set and the RSA native, the first 128 bytes are a block to be
// signed with the development opening key (first byte forced to 0), as in the rsa_open target.
// The native must give null or at most as many bytes as it was given, misuse no JNI call and
// leave the input array as it was.
#include "bridge/bridge.h"
#include "support/fake_jni.h"
#include "support/dev_keys.h"
#include "fuzz/fuzz_support.h"

namespace {

FakeJni* g_jni = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dev_keys::load(TALVEX_DEV_DEPLOYMENT_DIR);
  g_jni = new FakeJni();
  FUZZ_CHECK(Java_com_orvik_util_TalvexEncrypt_nativeTalvexInit(g_jni->env(), nullptr) == JNI_TRUE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x100000u) return 0;
  using Native = jbyteArray(JNICALL*)(JNIEnv*, jclass, jbyteArray);
  static const Native natives[4] = {
      Java_com_orvik_util_TalvexEncrypt_nativeAESDecrypt,
      Java_com_orvik_util_TalvexEncrypt_nativeAESB64Decrypt,
      Java_com_orvik_util_TalvexEncrypt_nativeRSADecrypt,
      Java_com_orvik_util_TalvexEncrypt_nativeB64Decode,
  };
  const uint8_t selector = data[0];
  Bytes input(data + 1, data + size);
  if ((selector & 3u) == 2 && (selector & 4u) != 0 && input.size() >= 128) {
    input[0] = 0;
    dev_keys::private_op(dev_keys::kOpen, input.data(), input.data());
  }
  jbyteArray array = g_jni->make(input);
  jbyteArray result = natives[selector & 3u](g_jni->env(), nullptr, array);
  if (result != nullptr) FUZZ_CHECK(g_jni->bytes(result).size() <= input.size());
  FUZZ_CHECK(g_jni->bytes(array) == input);
  FUZZ_CHECK(g_jni->outstandingElements() == 0);
  for (const std::string& e : g_jni->errors) fprintf(stderr, "JNI misuse: %s\n", e.c_str());
  FUZZ_CHECK(g_jni->errors.empty());
  g_jni->clearArrays();
  return 0;
}
