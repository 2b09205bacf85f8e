// Reads one deployment file as the peer does: exit status 0, or 1 with the refusal on standard
// error. The configure checks run it beside configure's own reader (tests/build).
#include <cstdio>
#include <string>

#include "peer/peer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEPLOYMENT_FILE\n", argv[0]);
    return 2;
  }
  peer::Deployment d;
  std::string error;
  if (!peer::load_deployment(argv[1], &d, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
