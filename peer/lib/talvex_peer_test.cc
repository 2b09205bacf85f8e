// The C interface: handles, every operation against the module's device side, the refusals
// and their statuses, caller buffers, and one handle shared by many threads and by forked
// children.
#include "talvex_peer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peer/peer.h"
#include "peer/tests/support/rsa_blocks.h"
#include "peer/tests/support/test_support.h"

namespace {

using peer_test::Bytes;
using peer_test::random_data;
using peer_test::read_file;

// The build passes the directory in as a macro; the tests read deployment.json, seal-key.pem and
// open-key.pem from it.
const std::string kDev = TALVEX_DEV_DEPLOYMENT_DIR;

// A configuration that loads, with every source given as a file. The record only borrows its
// pointers, so the path strings are static: as plain locals they would be gone before the caller
// used the record.
talvex_peer_config files() {
  static const std::string dep = kDev + "/deployment.json", seal = kDev + "/seal-key.pem",
                           open = kDev + "/open-key.pem";
  // The braces set every field to null or zero. The in-memory sources must stay null here, since a
  // second source beside a file is refused.
  talvex_peer_config c{};
  c.deployment_file = dep.c_str();
  c.seal_key_file = seal.c_str();
  c.open_key_file = open.c_str();
  return c;
}

// Owns one handle for the length of a scope. The default member values are set before the
// constructor body runs, so talvex_peer_new() writes over them and not the reverse. One object
// must stand for one handle, as the destructor frees p; after a refusal p is null and the free
// does nothing.
class Handle {
 public:
  explicit Handle(const talvex_peer_config& c) { status = talvex_peer_new(&c, &p, &error); }
  ~Handle() { talvex_peer_free(p); }
  talvex_peer* p = nullptr;
  // No status code is -1, so a value that was not stored cannot pass for a result.
  int status = -1;
  talvex_peer_error error{};
};

// Seal with the C library: kind AES or TEXT (version 1 or 2) or RSA.
Bytes seal(const talvex_peer* p, int kind, int version, const Bytes& payload) {
  // The buffer has exactly the size the library predicts, so each seal also tests
  // talvex_peer_sealed_size(): one byte too few would be refused, one too many would fail the
  // length check below.
  Bytes out(talvex_peer_sealed_size(kind, payload.size()));
  size_t len = 0;
  talvex_peer_error err{};
  // An RSA envelope has no version, so that branch ignores the argument; callers pass 0 or
  // whatever they have at hand.
  int s = kind == TALVEX_PEER_AES ? talvex_peer_seal_aes(p, version, payload.data(), payload.size(),
                                                         out.data(), out.size(), &len, &err)
          : kind == TALVEX_PEER_TEXT
              ? talvex_peer_seal_text(p, version, payload.data(), payload.size(),
                                      reinterpret_cast<char*>(out.data()), out.size(), &len, &err)
              : talvex_peer_seal_rsa(p, payload.data(), payload.size(), out.data(), out.size(),
                                     &len, &err);
  // These are EXPECT and not ASSERT because a fatal GoogleTest assertion returns without a value
  // and so does not compile in a function that returns one.
  EXPECT_EQ(s, TALVEX_PEER_OK) << err.message;
  EXPECT_EQ(len, out.size());
  return out;
}

// What one opening gave. After a refusal the payload is empty, while message holds the library's
// line for the caller to search.
struct OpenResult {
  int status;
  Bytes payload;
  talvex_peer_info info;
  std::string message;
};

// Opens with the C library and reports a refusal as a result instead of failing the test, so the
// same helper serves round trips and refusals.
OpenResult open(const talvex_peer* p, int kind, const Bytes& e, unsigned flags = 0) {
  OpenResult r{};
  r.payload.resize(e.size());
  size_t len = 0;
  talvex_peer_error err{};
  r.status =
      kind == TALVEX_PEER_AES ? talvex_peer_open_aes(p, e.data(), e.size(), flags, r.payload.data(),
                                                     r.payload.size(), &len, &r.info, &err)
      : kind == TALVEX_PEER_TEXT
          ? talvex_peer_open_text(p, reinterpret_cast<const char*>(e.data()), e.size(), flags,
                                  r.payload.data(), r.payload.size(), &len, &r.info, &err)
          : talvex_peer_open_rsa(p, e.data(), e.size(), flags, r.payload.data(), r.payload.size(),
                                 &len, &r.info, &err);
  // The code in the error record must agree with the one returned, on success as well as on
  // refusal.
  EXPECT_EQ(err.status, r.status);
  // The length counts only after success; on a refusal it may be untouched or a needed size, so
  // the payload is emptied instead.
  r.payload.resize(r.status == TALVEX_PEER_OK ? len : 0);
  r.message = err.message;
  return r;
}

// Runs a table of configurations through talvex_peer_new(), then checks the functions that work
// without a handle or with a null one.
TEST(PeerLib, Handles) {
  const std::string json = read_file(kDev + "/deployment.json");
  const std::string seal_pem = read_file(kDev + "/seal-key.pem");
  const std::string bad_json = json.substr(0, json.size() / 2);
  // The deployment is exactly the length given: what follows it is not read, and a zero byte
  // within it is refused, not taken for its end.
  const std::string json_then_more = json + "{{{ not JSON";
  // The zero byte is built as a string of length one because a literal holding it would be cut
  // short there when converted to std::string.
  const std::string json_zero = json + std::string(1, '\0') + " not JSON {{{";
  // Blanks after a JSON value are legal, so size is the only ground for refusing this text. 5000
  // of them make sure the buffer really holds the 4097 bytes claimed below.
  const std::string json_padded = json + std::string(5000, ' ');
  // 16385 line ends alone pass the PEM limit of 16384, whatever the length of the key before them.
  const std::string long_pem = seal_pem + std::string(16385, '\n');
  // Applies one change to a fresh copy of files(), so that a case differs from a working
  // configuration only in the fields it sets.
  auto with = [](auto change) {
    talvex_peer_config c = files();
    change(c);
    return c;
  };
  // The message is a fragment to be found in the error line. An empty one is found in any string,
  // so the successful cases check the status alone.
  struct Case {
    talvex_peer_config config;
    int status;
    const char* message;
  } cases[] = {
      {files(), TALVEX_PEER_OK, ""},
      {with([&](talvex_peer_config& c) {
         // The file must be cleared when memory is used: the two together are refused, as a later
         // case shows.
         c.deployment_file = nullptr;
         c.deployment_json = json.data();
         c.deployment_json_len = json.size();
         c.seal_key_file = nullptr;
         c.seal_key_pem = seal_pem.data();
         c.seal_key_pem_len = seal_pem.size();
       }),
       TALVEX_PEER_OK, ""},
      {talvex_peer_config{}, TALVEX_PEER_INVALID_ARGUMENT, "exactly one"},
      {with([&](talvex_peer_config& c) { c.deployment_json = json.data(); }),
       TALVEX_PEER_INVALID_ARGUMENT, "exactly one"},
      {with([&](talvex_peer_config& c) {
         c.deployment_file = nullptr;
         c.deployment_json = bad_json.data();
         c.deployment_json_len = bad_json.size();
       }),
       TALVEX_PEER_BAD_DEPLOYMENT, "deployment (memory): (file): not well-formed JSON"},
      {with([&](talvex_peer_config& c) {
         c.deployment_file = nullptr;
         c.deployment_json = json_then_more.data();
         // The length stops before the text that is not JSON. The next case passes the same buffer
         // at its full length and is refused, so the length alone decides.
         c.deployment_json_len = json.size();
       }),
       TALVEX_PEER_OK, ""},
      {with([&](talvex_peer_config& c) {
         c.deployment_file = nullptr;
         c.deployment_json = json_then_more.data();
         c.deployment_json_len = json_then_more.size();
       }),
       TALVEX_PEER_BAD_DEPLOYMENT, "not well-formed JSON"},
      {with([&](talvex_peer_config& c) {
         c.deployment_file = nullptr;
         c.deployment_json = json_zero.data();
         c.deployment_json_len = json_zero.size();
       }),
       TALVEX_PEER_BAD_DEPLOYMENT, "not well-formed JSON: a zero byte at offset"},
      {with([&](talvex_peer_config& c) {
         c.deployment_file = nullptr;
         c.deployment_json = json_padded.data();
         // One byte above the limit, not the whole buffer, so the case tests the exact boundary.
         c.deployment_json_len = 4097;
       }),
       TALVEX_PEER_BAD_DEPLOYMENT, "larger than 4096 bytes"},
      // A length no object has is a caller's mistake, refused before anything is read.
      {with([&](talvex_peer_config& c) {
         c.deployment_file = nullptr;
         c.deployment_json = json.data();
         // The buffer is far shorter than this claims, so the refusal has to come from the number
         // itself.
         c.deployment_json_len = SIZE_MAX;
       }),
       TALVEX_PEER_INVALID_ARGUMENT, "PTRDIFF_MAX"},
      {with([&](talvex_peer_config& c) {
         c.seal_key_file = nullptr;
         c.seal_key_pem = seal_pem.data();
         c.seal_key_pem_len = SIZE_MAX;
       }),
       TALVEX_PEER_INVALID_ARGUMENT, "PTRDIFF_MAX"},
      {with([&](talvex_peer_config& c) {
         c.seal_key_file = nullptr;
         c.seal_key_pem = long_pem.data();
         c.seal_key_pem_len = long_pem.size();
       }),
       TALVEX_PEER_BAD_KEY, "larger than 16384 bytes"},
      // The sealing key loaded, then the opening key refused: the handle and the sealing key
      // are released (LeakSanitizer in the asan preset).
      {with([](talvex_peer_config& c) { c.open_key_file = c.seal_key_file; }), TALVEX_PEER_BAD_KEY,
       "this is the key of rsa.seal_modulus"},
      {with([](talvex_peer_config& c) { c.deployment_file = "/nonexistent"; }),
       TALVEX_PEER_BAD_DEPLOYMENT, "cannot be read: No such file or directory"},
      {with([](talvex_peer_config& c) { c.seal_key_file = "/"; }), TALVEX_PEER_BAD_KEY,
       "key /: cannot be read: Is a directory"},
      {with([](talvex_peer_config& c) { std::swap(c.seal_key_file, c.open_key_file); }),
       TALVEX_PEER_BAD_KEY, "this is the key of rsa.open_modulus"},
      {with([&](talvex_peer_config& c) {
         // The file stays set, giving two sources for one key. The text is also the wrong key for
         // this role, so the expected status shows that the sources are counted before the key is
         // judged.
         c.open_key_pem = seal_pem.data();
         c.open_key_pem_len = seal_pem.size();
       }),
       TALVEX_PEER_INVALID_ARGUMENT, "not both"},
      {with([&](talvex_peer_config& c) {
         c.open_key_file = nullptr;
         c.open_key_pem = seal_pem.data();
         // Half of the PEM text is passed through the length alone; the buffer itself is whole.
         c.open_key_pem_len = seal_pem.size() / 2;
       }),
       TALVEX_PEER_BAD_KEY, "key opening key: not an unencrypted PEM private key"},
  };
  for (const Case& c : cases) {
    Handle h(c.config);
    EXPECT_EQ(h.status, c.status) << h.error.message;
    EXPECT_EQ(h.error.status, c.status);
    // Checks both directions: a handle exists after success, and a refusal leaves none.
    EXPECT_EQ(h.p != nullptr, c.status == TALVEX_PEER_OK);
    EXPECT_NE(std::strstr(h.error.message, c.message), nullptr) << h.error.message;
  }
  // A pointer that is neither null nor valid shows that the call itself clears the output, even
  // when it refuses a null configuration. It is only compared, not followed.
  talvex_peer* p = reinterpret_cast<talvex_peer*>(1);
  EXPECT_EQ(talvex_peer_new(nullptr, &p, nullptr), TALVEX_PEER_INVALID_ARGUMENT);
  EXPECT_EQ(p, nullptr);
  talvex_peer_free(nullptr);
  EXPECT_STREQ(talvex_peer_version(), TALVEX_PROJECT_VERSION);
  EXPECT_EQ(talvex_peer_abi(), TALVEX_PEER_ABI);
  EXPECT_EQ(talvex_peer_fingerprint(nullptr), nullptr);
  EXPECT_STREQ(talvex_peer_status_message(TALVEX_PEER_DOES_NOT_OPEN), "does not open");
  EXPECT_STREQ(talvex_peer_status_message(99), "unknown status");
}

// Shares one handle among the tests of this suite, next to the module's own reading of the same
// deployment file. The module plays the device, so both sides work from the same data without the
// device side going through the handle.
class Lib : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle = new Handle(files());
    ASSERT_EQ(handle->status, TALVEX_PEER_OK) << handle->error.message;
    std::string err;
    ASSERT_TRUE(peer::load_deployment(kDev + "/deployment.json", &dep, &err)) << err;
  }
  static void TearDownTestSuite() { delete handle; }
  // Handing out a pointer to const keeps a test from freeing the shared handle, since
  // talvex_peer_free() does not accept one.
  static const talvex_peer* p() { return handle->p; }
  static Handle* handle;
  static peer::Deployment dep;
};
Handle* Lib::handle = nullptr;
peer::Deployment Lib::dep;

// Everything the C library seals opens on the device side, and the other way round.
TEST_F(Lib, RoundTripsWithTheDeviceSide) {
  // The sizes sit around the limits: 15, 16 and 17 around one AES block, 96 and 97 around what a
  // 128-byte RSA envelope holds, as 128 - 32 = 96 and one byte more needs 144.
  for (size_t n : {1, 15, 16, 17, 96, 97, 1000, 65536}) {
    const Bytes payload = random_data(n, static_cast<uint32_t>(n));
    for (int version : {1, 2}) {
      for (int kind : {TALVEX_PEER_AES, TALVEX_PEER_TEXT}) {
        const Bytes e = seal(p(), kind, version, payload);
        OpenResult r = open(p(), kind, e);
        ASSERT_EQ(r.status, TALVEX_PEER_OK) << r.message;
        EXPECT_EQ(r.payload, payload);
        EXPECT_EQ(r.info.version, version);
        EXPECT_EQ(r.info.padding_zero, 1);
        // The outer remainder turns a full 16 into 0. For n = 1 this gives 15, for n = 1000 it
        // gives 8, and for n = 16 it gives 0, where the padding proves nothing and the payload
        // comparison has to.
        EXPECT_EQ(r.info.padding_checked, (16 - n % 16) % 16) << n;
        peer::Opened o;
        std::string err;
        ASSERT_TRUE(kind == TALVEX_PEER_AES
                        ? peer::aes_open(dep, e, &o, &err)
                        : peer::text_open(dep, std::string(e.begin(), e.end()), &o, &err))
            << err;
        EXPECT_EQ(o.payload, payload);
        // Both sides must also recover the same session key from the envelope.
        EXPECT_EQ(0, std::memcmp(o.session_key.data(), r.info.session_key, 16));
      }
    }
    // RSA: the C library seals with the opening key, the device opens with its modulus; the
    // device seals for the sealing modulus, the C library opens with the sealing key.
    peer::Opened o;
    std::string err;
    ASSERT_TRUE(
        peer::rsa_open_public(dep.open_modulus, seal(p(), TALVEX_PEER_RSA, 0, payload), &o, &err))
        << err;
    EXPECT_EQ(o.payload, payload);
    Bytes to_peer;
    peer::Key16 key{};
    // One byte set at a known place shows below that the key arrives in the right order and is the
    // sender's, not one made by the library.
    key[3] = 7;
    ASSERT_TRUE(peer::rsa_seal_public(dep.seal_modulus, key, payload, &to_peer, &err)) << err;
    OpenResult r = open(p(), TALVEX_PEER_RSA, to_peer);
    ASSERT_EQ(r.status, TALVEX_PEER_OK) << r.message;
    EXPECT_EQ(r.payload, payload);
    EXPECT_EQ(r.info.version, 0);
    EXPECT_EQ(r.info.session_key[3], 7);
    // For n = 97 this is 144 - 32 - 97 = 15 zero bytes.
    EXPECT_EQ(r.info.padding_checked, talvex_peer_sealed_size(TALVEX_PEER_RSA, n) - 32 - n) << n;
  }
  // A text envelope as the device leaves it in memory, with its zero byte, or as a file holds
  // it, with a line end; more than one is refused, and the message names them.
  const Bytes text = seal(p(), TALVEX_PEER_TEXT, 1, {1, 2, 3});
  for (const char* ending : {"\0", "\n", "\r\n"}) {
    Bytes t = text;
    // strlen() gives 0 for the ending that is a lone zero byte, so the maximum makes it one byte
    // long; the others keep their lengths of 1 and 2.
    t.insert(t.end(), ending, ending + std::max<size_t>(1, std::strlen(ending)));
    OpenResult r = open(p(), TALVEX_PEER_TEXT, t);
    EXPECT_EQ(r.status, TALVEX_PEER_OK) << r.message;
    EXPECT_EQ(r.payload, (Bytes{1, 2, 3}));
  }
  Bytes t = text;
  // A complete "\r\n" with one more "\n" after it.
  for (char c : {'\r', '\n', '\n'}) t.push_back(static_cast<uint8_t>(c));
  OpenResult r = open(p(), TALVEX_PEER_TEXT, t);
  EXPECT_EQ(r.status, TALVEX_PEER_DOES_NOT_OPEN);
  EXPECT_NE(r.message.find("ends in \"\\r\\n\\n\""), std::string::npos) << r.message;
  // The handle's deployment fingerprint is the module's (which is configure's).
  std::string fingerprint;
  ASSERT_TRUE(peer::deployment_fingerprint(dep, &fingerprint));
  ASSERT_NE(talvex_peer_fingerprint(p()), nullptr);
  // The right side is a std::string, so this compares characters, not addresses. The null check
  // above has to come first, because such a comparison must not be given a null pointer.
  EXPECT_EQ(talvex_peer_fingerprint(p()), fingerprint);
}

// Goes through what the functions refuse, and in several calls breaks two rules at once to fix
// which one is reported.
TEST_F(Lib, Refusals) {
  const Bytes payload = random_data(20, 1);
  const Bytes aes = seal(p(), TALVEX_PEER_AES, 1, payload);
  Bytes damaged = aes;
  // 20 bytes leave 12 bytes of padding in the second block. This flipped bit spoils the padding
  // but not the length, as the opening with the flag still returns 20 bytes.
  damaged[40] ^= 1;
  OpenResult r = open(p(), TALVEX_PEER_AES, damaged);
  EXPECT_EQ(r.status, TALVEX_PEER_DOES_NOT_OPEN);
  EXPECT_NE(r.message.find("does not open under this deployment"), std::string::npos);
  r = open(p(), TALVEX_PEER_AES, damaged, TALVEX_PEER_ACCEPT_DAMAGED);
  EXPECT_EQ(r.status, TALVEX_PEER_OK) << r.message;
  EXPECT_EQ(r.info.padding_zero, 0);
  EXPECT_EQ(r.payload.size(), 20u);
  // The envelope is intact; only the flag is unknown, and it is refused, not ignored.
  EXPECT_EQ(open(p(), TALVEX_PEER_AES, aes, 2).status, TALVEX_PEER_INVALID_ARGUMENT);
  // One byte short of 36, the size of an envelope with a single block.
  EXPECT_EQ(open(p(), TALVEX_PEER_AES, Bytes(35)).status, TALVEX_PEER_DOES_NOT_OPEN);
  EXPECT_EQ(open(p(), TALVEX_PEER_TEXT, Bytes{'x'}).status, TALVEX_PEER_DOES_NOT_OPEN);
  r = open(p(), TALVEX_PEER_RSA, Bytes(128, 0x11));
  EXPECT_EQ(r.status, TALVEX_PEER_DOES_NOT_OPEN);
  EXPECT_EQ(r.message.find("does not open: not an RSA envelope sealed for this key"), 0u);

  // A buffer one byte short: the needed size, nothing written.
  Bytes out(19, 0xAA);
  size_t len = 0;
  talvex_peer_error err{};
  EXPECT_EQ(talvex_peer_open_aes(p(), aes.data(), aes.size(), 0, out.data(), out.size(), &len,
                                 nullptr, &err),
            TALVEX_PEER_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(out, Bytes(19, 0xAA));
  EXPECT_EQ(talvex_peer_seal_aes(p(), 1, payload.data(), payload.size(), out.data(), out.size(),
                                 &len, &err),
            TALVEX_PEER_BUFFER_TOO_SMALL);
  // 20 bytes take two blocks, 32 bytes, and the envelope adds 20 more.
  EXPECT_EQ(len, 52u);
  // The capacity of 0 is too small as well, so the unknown version is reported ahead of the
  // buffer.
  EXPECT_EQ(talvex_peer_seal_aes(p(), 3, payload.data(), 20, out.data(), 0, &len, &err),
            TALVEX_PEER_INVALID_ARGUMENT);
  EXPECT_EQ(talvex_peer_seal_text(p(), 1, payload.data(), 0, nullptr, 0, &len, &err),
            TALVEX_PEER_BAD_SIZE);
  EXPECT_EQ(talvex_peer_seal_rsa(p(), nullptr, 5, nullptr, 0, &len, &err),
            TALVEX_PEER_INVALID_ARGUMENT);
  // The error record is null too: a caller may leave it out even when the call fails.
  EXPECT_EQ(talvex_peer_open_aes(nullptr, aes.data(), aes.size(), 0, out.data(), out.size(), &len,
                                 nullptr, nullptr),
            TALVEX_PEER_INVALID_ARGUMENT);
  // Lengths and capacities no object has.
  EXPECT_EQ(
      talvex_peer_open_text(p(), "x", SIZE_MAX, 0, out.data(), out.size(), &len, nullptr, &err),
      TALVEX_PEER_INVALID_ARGUMENT);
  EXPECT_EQ(talvex_peer_open_aes(p(), aes.data(), aes.size(), 0, out.data(), SIZE_MAX, &len,
                                 nullptr, &err),
            TALVEX_PEER_INVALID_ARGUMENT);
  // This length is also outside the payload range, yet the answer is an invalid argument and not a
  // bad size.
  EXPECT_EQ(
      talvex_peer_seal_aes(p(), 1, payload.data(), SIZE_MAX, out.data(), out.size(), &len, &err),
      TALVEX_PEER_INVALID_ARGUMENT);
  EXPECT_EQ(talvex_peer_sealed_size(TALVEX_PEER_RSA, 97), 144u);
  EXPECT_EQ(talvex_peer_sealed_size(TALVEX_PEER_TEXT, 5), 49u);
  // One above the largest payload, 16,777,215.
  EXPECT_EQ(talvex_peer_sealed_size(TALVEX_PEER_AES, 16777216), 0u);
  EXPECT_EQ(talvex_peer_sealed_size(7, 5), 0u);

  // A handle without keys does AES and text, and says which key RSA needs.
  talvex_peer_config c = files();
  c.seal_key_file = c.open_key_file = nullptr;
  Handle bare(c);
  ASSERT_EQ(bare.status, TALVEX_PEER_OK);
  // The shared handle sealed this envelope and one without keys opens it, so AES envelopes depend
  // on the deployment alone.
  EXPECT_EQ(open(bare.p, TALVEX_PEER_AES, aes).payload, payload);
  r = open(bare.p, TALVEX_PEER_RSA, Bytes(128));
  EXPECT_EQ(r.status, TALVEX_PEER_NO_KEY);
  EXPECT_NE(r.message.find("needs the sealing key"), std::string::npos);
  // The buffer has 19 bytes, too few for any RSA envelope of this payload; the missing key is
  // reported first.
  EXPECT_EQ(talvex_peer_seal_rsa(bare.p, payload.data(), 20, out.data(), out.size(), &len, &err),
            TALVEX_PEER_NO_KEY);
  EXPECT_NE(std::strstr(err.message, "needs the opening key"), nullptr);
}

// Every way a decrypted block can be refused looks the same to the caller: one status, one
// message, and nothing written to the length, the information record or the payload buffer;
// and the same for an envelope whose padding is not zero, unless damaged ones are taken.
TEST_F(Lib, RsaRefusalsAreAlike) {
  // Applies the public operation of the sealing modulus to blocks built by the test, which decides
  // in this way what the library finds after decrypting.
  peer_test::PublicOp seal_op(dep.seal_modulus.data());
  // The fixed seed makes a failing sample come back on the next run.
  std::mt19937_64 rng(24);
  const std::string refused =
      "does not open: not an RSA envelope sealed for this key (damaged, or sealed for another "
      "key)";
  for (size_t size : {128, 144, 1056}) {
    for (const auto& k : peer_test::kBlockKinds) {
      for (int sample = 0; sample < 4; ++sample) {
        Bytes rest;
        const Bytes e = seal_op.envelope(peer_test::make_block(k.kind, size, rng, &rest), rest);
        ASSERT_EQ(e.size(), size);
        // The enumerator is converted to unsigned because a braced list in a range loop needs
        // elements of one type.
        for (unsigned flags : {0u, unsigned{TALVEX_PEER_ACCEPT_DAMAGED}}) {
          // The flag changes the outcome for one kind only: a block with nonzero padding is
          // refused with flags 0 and opens with flags 1.
          const bool opens = k.kind == peer_test::BlockKind::kOpens ||
                             (k.kind == peer_test::BlockKind::kPaddingNotZero && flags != 0);
          Bytes out(size, 0xA5);
          size_t len = 12345;
          talvex_peer_info info;
          // Filling by memset() also sets any gaps between the fields, so the whole record can be
          // compared byte for byte below.
          std::memset(&info, 0x5A, sizeof info);
          talvex_peer_error err{};
          const int status = talvex_peer_open_rsa(p(), e.data(), e.size(), flags, out.data(),
                                                  out.size(), &len, &info, &err);
          SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(size) + " bytes, flags " +
                       std::to_string(flags));
          if (opens) {
            ASSERT_EQ(status, TALVEX_PEER_OK) << err.message;
            EXPECT_EQ(info.padding_zero, k.kind == peer_test::BlockKind::kOpens ? 1 : 0);
            EXPECT_EQ(info.padding_checked, size - 32 - len);
            continue;
          }
          EXPECT_EQ(status, TALVEX_PEER_DOES_NOT_OPEN);
          EXPECT_EQ(err.status, TALVEX_PEER_DOES_NOT_OPEN);
          EXPECT_EQ(err.message, refused);
          // Unlike a buffer that is too small, a refused envelope must not report a length.
          EXPECT_EQ(len, 12345u);
          EXPECT_EQ(out, Bytes(size, 0xA5));
          talvex_peer_info untouched;
          std::memset(&untouched, 0x5A, sizeof untouched);
          EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
        }
      }
    }
  }
}

// One handle, many threads, every operation at once (run under ThreadSanitizer in the tsan
// preset): the results are those of one thread alone.
TEST_F(Lib, OneHandleManyThreads) {
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, and the vector is not resized once they run, so no lock
  // is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        const Bytes payload = random_data(1 + (t * 131 + i * 17) % 300, t * 1000 + i);
        // Gives 1 to 3, the envelope kinds. In the same round threads 0, 1 and 2 use AES, text and
        // RSA, so different operations overlap.
        const int kind = (t + i) % 3 + 1;
        Bytes e = seal(p(), kind, 1 + i % 2, payload);
        if (kind == TALVEX_PEER_RSA) {
          // What the C library seals for devices, the device side opens; the other way round
          // needs the device's sealing, done here with the module.
          peer::Opened o;
          std::string err;
          if (!peer::rsa_open_public(dep.open_modulus, e, &o, &err) || o.payload != payload) {
            ++failures[t];
          }
          peer::Key16 key{};
          // Replaces the envelope with one for the sealing modulus. The handle opens with the
          // sealing key, so it could not open the one it made itself with the opening key.
          if (!peer::rsa_seal_public(dep.seal_modulus, key, payload, &e, &err)) ++failures[t];
        }
        OpenResult r = open(p(), kind, e);
        if (r.status != TALVEX_PEER_OK || r.payload != payload) ++failures[t];
      }
    });
  }
  // The counts may be read only after the joins, which make the threads' writes visible here.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// A handle made before fork() serves the children, as in a pre-fork server: what each child
// seals opens in the parent, and no session key repeats across the processes (the random
// generator does not carry one state into several children).
TEST_F(Lib, ForkedChildrenUseAHandleMadeBefore) {
  constexpr int kChildren = 8, kSeals = 500;
  // A payload of 16 bytes fills its block and leaves no padding, so the opening verifies nothing
  // by itself; comparing the payload is the real check.
  constexpr size_t kPayload = 16, kEnvelope = 36;
  std::set<std::string> keys;
  // Opens an envelope in the parent and files its session key. A set keeps one copy of equal keys,
  // so a repeat shows as a count that is too low at the end.
  const auto add_key = [&keys](const Bytes& e, const Bytes& payload) {
    OpenResult r = open(p(), TALVEX_PEER_AES, e);
    EXPECT_EQ(r.status, TALVEX_PEER_OK) << r.message;
    EXPECT_EQ(r.payload, payload);
    keys.insert(std::string(reinterpret_cast<const char*>(r.info.session_key), 16));
  };
  // The parent seals too, before and after the children, so that its generator is in use at
  // the fork.
  for (int i = 0; i < kSeals / 2; ++i) {
    const Bytes payload = random_data(kPayload, i);
    add_key(seal(p(), TALVEX_PEER_AES, 1, payload), payload);
  }
  std::vector<std::pair<pid_t, int>> children;
  for (int c = 0; c < kChildren; ++c) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child makes no GoogleTest assertions, whose results would stay in its own memory; it
    // reports through its exit status. It leaves by _exit() so that the parent's cleanup and
    // buffered output do not run a second time.
    if (pid == 0) {
      ::close(fds[0]);
      for (int i = 0; i < kSeals; ++i) {
        // The parent uses seeds 0 to 499, child 0 uses 1000 to 1499, and so on. The parent builds
        // the same payloads again from these seeds when it checks the envelopes.
        const Bytes payload = random_data(kPayload, 1000 * (c + 1) + i);
        uint8_t e[kEnvelope];
        size_t len = 0;
        if (talvex_peer_seal_aes(p(), 1, payload.data(), payload.size(), e, sizeof e, &len,
                                 nullptr) != TALVEX_PEER_OK ||
            len != kEnvelope || ::write(fds[1], e, len) != static_cast<ssize_t>(len)) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // The write end is closed in the parent before the next fork. If it stayed open, the read loop
    // below would not reach the end of the data and would wait forever.
    children.emplace_back(pid, fds[0]);
  }
  for (int i = kSeals / 2; i < kSeals; ++i) {
    const Bytes payload = random_data(kPayload, i);
    add_key(seal(p(), TALVEX_PEER_AES, 1, payload), payload);
  }
  for (int c = 0; c < kChildren; ++c) {
    Bytes all;
    uint8_t buf[4096];
    ssize_t got;
    // Reads until the child has closed its end. This has to come before waitpid(): a child blocked
    // on a full pipe would not exit.
    while ((got = ::read(children[c].second, buf, sizeof buf)) > 0)
      all.insert(all.end(), buf, buf + got);
    ::close(children[c].second);
    int status = 0;
    ASSERT_EQ(::waitpid(children[c].first, &status, 0), children[c].first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c;
    // 500 envelopes of 36 bytes make 18,000 bytes; the slices below rely on that exact size.
    ASSERT_EQ(all.size(), kSeals * kEnvelope) << "child " << c;
    for (int i = 0; i < kSeals; ++i) {
      add_key(Bytes(all.begin() + i * kEnvelope, all.begin() + (i + 1) * kEnvelope),
              random_data(kPayload, 1000 * (c + 1) + i));
    }
  }
  // The parent and 8 children seal 500 times each, so 4500 different keys are expected.
  EXPECT_EQ(keys.size(), static_cast<size_t>((kChildren + 1) * kSeals));
}

}  // namespace
