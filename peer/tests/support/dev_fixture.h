// The development deployment and its two private keys, loaded once for a test suite.
#ifndef TALVEX_PEER_TESTS_SUPPORT_DEV_FIXTURE_H
#define TALVEX_PEER_TESTS_SUPPORT_DEV_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "peer/peer.h"

namespace peer_test {

inline const std::string kDevDir = TALVEX_DEV_DEPLOYMENT_DIR;

class Dev : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static peer::Deployment dep;
  static peer::PrivateKey* seal_key;
  static peer::PrivateKey* open_key;
};

}  // namespace peer_test

#endif
