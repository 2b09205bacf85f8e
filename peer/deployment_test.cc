// The deployment file: its values, and the refusal of every malformed field.
#include <gtest/gtest.h>

#include <string>

#include "peer/peer.h"
#include "peer/tests/support/dev_fixture.h"
#include "peer/tests/support/test_support.h"

namespace {

using peer_test::Dev;
using peer_test::kDevDir;
using peer_test::read_file;

// Pins values of the development deployment, then takes them through writer and reader. The first
// modulus byte comes from the first two digits of the file and byte 127 from the last two, which
// fixes the byte order.
TEST_F(Dev, DeploymentValues) {
  EXPECT_EQ(dep.v1_multiplier, 0xe96au);
  EXPECT_EQ(dep.v2_step, 0x3du);
  EXPECT_EQ(dep.alphabet.substr(0, 4), "mWf1");
  EXPECT_EQ(dep.scramble, 0x457448bau);
  EXPECT_EQ(dep.seal_modulus[0], 0xC4);
  EXPECT_EQ(dep.open_modulus[127], 0x4B);
  peer::Deployment again;
  std::string err;
  ASSERT_TRUE(peer::parse_deployment(peer::deployment_json(dep), "x", &again, &err)) << err;
  // Comparing the written texts covers all the fields at once, including those not pinned above.
  EXPECT_EQ(peer::deployment_json(again), peer::deployment_json(dep));
}

TEST_F(Dev, DeploymentRefusals) {
  const std::string base = read_file(kDevDir + "/deployment.json");
  const std::string alpha = dep.alphabet;
  const std::string seal = "C4BFFB040EDBE72F";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {"{", "(file): not well-formed JSON"},
      {"[]", "(file): must hold one JSON object"},
      {with("\"b64\"", "\"b46\""), "b46: unknown field"},
      {with("\"offset\": \"0xe7\"", "\"offst\": \"0xe7\""), "aes_wrap_v1.offst: unknown field"},
      {with(", \"step\": \"0x3d\"", ""), "aes_wrap_v2.step: missing"},
      {with("\"0xe7\"", "\"0x1e7\""), "aes_wrap_v1.offset: must fit in 8 bits"},
      {with("\"0xe7\"", "\"0x00e7\""), ""},
      {with("\"0xe7\"", "\"e7\""), "aes_wrap_v1.offset: must be \"0x\" followed by"},
      {with("\"0xe7\"", "231"), "aes_wrap_v1.offset: must be a string"},
      {with("\"0x457448ba\"", "\"0x1457448ba\""), "b64.scramble: must fit in 32 bits"},
      {with("\"0x1a36\"", "\"0x1a3g\""), "aes_wrap_v2.multiplier: must be \"0x\""},
      {with(alpha, alpha.substr(1)), "b64.alphabet: must have exactly 64 symbols, got 63"},
      {with(alpha, alpha.substr(0, 63) + "m"), "symbol \"m\" appears more than once"},
      {with(alpha, alpha.substr(0, 63) + "+"), "symbol \"+\" at position 63 is not one of"},
      {with(seal, seal.substr(1)), "rsa.seal_modulus: must have exactly 256 hexadecimal digits"},
      {with(seal, "44BFFB040EDBE72F"), "rsa.seal_modulus: top bit must be set"},
      {with("8DFEC4B\"", "8DFEC4A\""), "rsa.open_modulus: must be odd"},
      {with("\"rsa\": {", "\"rsa\": 5, \"x\": {"), "x: unknown field"},
      // A member given twice, also when one of them is spelled with escapes.
      {with("\"offset\": \"0xe7\"", "\"offset\": \"0xe7\", \"offset\": \"0xe7\""),
       "aes_wrap_v1.offset: given more than once"},
      {with("\"multiplier\": \"0x1a36\"",
            "\"multiplier\": \"0x1a36\", \"multipl\\u0069er\": \"0x1a37\""),
       "aes_wrap_v2.multiplier: given more than once"},
      {with("\"rsa\": {", "\"b64\": {}, \"rsa\": {"), "b64: given more than once"},
      {with("\"rsa\": {", "\"x\": [[[[[[[[[[[[1]]]]]]]]]]]], \"rsa\": {"), "(file): nested deeper"},
      // Configure's limits (tests/build runs its table through both readers): 4096 bytes, two
      // levels, strict JSON to the last byte.
      {with("\"0xe7\"", "[\"0xe7\"]"), "(file): nested deeper"},
      {base + std::string(4096 - base.size(), ' '), ""},
      {base + std::string(4097 - base.size(), ' '), "(file): larger than 4096 bytes"},
      {base + std::string(1, '\0') + " not JSON {{{", "(file): not well-formed JSON: a zero byte"},
      {with("\"0xe7\"", std::string("\"0x") + '\0' + "e7\""), "a zero byte at offset"},
      {"\xEF\xBB\xBF" + base, "(file): not well-formed JSON: a byte-order mark"},
      // Outside bytes are quoted escaped: the message stays one line of plain characters.
      {with("\"0xe7\"", "\"0x\\u001b[2J\\\\\""), "got \"0x\\x1b[2J\\x5c\""},
      {with("\"offset\"", "\"off\\nset\""), "aes_wrap_v1.off\\x0aset: unknown field"},
  };
  for (const Case& c : cases) {
    peer::Deployment d;
    std::string err;
    bool ok = peer::parse_deployment(c.json, "F", &d, &err);
    if (*c.message == '\0') {
      EXPECT_TRUE(ok) << err;
      continue;
    }
    EXPECT_FALSE(ok) << c.message;
    EXPECT_EQ(err.rfind("deployment F: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    for (char ch : err) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << err;
  }
  peer::Deployment d;
  std::string err;
  // A file that cannot be read says why, whether opening or reading it failed.
  EXPECT_FALSE(peer::load_deployment("/nonexistent/deployment.json", &d, &err));
  EXPECT_NE(err.find("cannot be read: No such file or directory"), std::string::npos) << err;
  EXPECT_FALSE(peer::load_deployment(kDevDir, &d, &err));
  EXPECT_NE(err.find("cannot be read: Is a directory"), std::string::npos) << err;
}

}  // namespace
