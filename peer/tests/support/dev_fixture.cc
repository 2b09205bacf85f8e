/*
 * Loads the deployment, then both private keys, into statics shared by a suite's tests. The
 * deployment must come first, since loading checks the keys against its moduli; teardown frees
 * them, and null is accepted there.
 */
#include "peer/tests/support/dev_fixture.h"

namespace peer_test {

peer::Deployment Dev::dep;
peer::PrivateKey* Dev::seal_key = nullptr;
peer::PrivateKey* Dev::open_key = nullptr;

void Dev::SetUpTestSuite() {
  std::string err;
  ASSERT_TRUE(peer::load_deployment(kDevDir + "/deployment.json", &dep, &err)) << err;
  seal_key = peer::load_private_key(kDevDir + "/seal-key.pem", dep, peer::KeyRole::kSeal, &err);
  ASSERT_NE(seal_key, nullptr) << err;
  open_key = peer::load_private_key(kDevDir + "/open-key.pem", dep, peer::KeyRole::kOpen, &err);
  ASSERT_NE(open_key, nullptr) << err;
}

void Dev::TearDownTestSuite() {
  peer::free_private_key(seal_key);
  peer::free_private_key(open_key);
}

}  // namespace peer_test
