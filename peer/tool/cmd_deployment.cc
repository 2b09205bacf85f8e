// talvex-peer deployment: make a new deployment and its two key pairs; print a deployment's
// fingerprint. And talvex-peer --version, which prints it too.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

int deployment_new(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  peer::Deployment d;
  std::string seal_pem, open_pem, err;
  if (!peer::new_deployment(&d, &seal_pem, &open_pem, &err)) return report({kFailure, err});
  const std::string json = peer::deployment_json(d);
  peer::Deployment check;
  if (!peer::parse_deployment(json, dir + "/deployment.json", &check, &err)) {
    return report({kFailure, err});
  }
  // The three appear together or not at all: a set with a key missing, or keys without their
  // deployment, cannot be told from a complete one by looking.
  Failure f{};
  const bool ok = create_folder(dir,
                                {{"deployment.json", &json, 0644},
                                 {"seal-key.pem", &seal_pem, 0600},
                                 {"open-key.pem", &open_pem, 0600}},
                                &f);
  for (auto* s : {&seal_pem, &open_pem}) {
    volatile char* p = &(*s)[0];
    for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  }
  if (!ok) return report(f);
  std::cout << "wrote " << escaped(dir + "/deployment.json") << "\n"
            << "wrote " << escaped(dir + "/seal-key.pem")
            << " (private key of rsa.seal_modulus, owner only)\n"
            << "wrote " << escaped(dir + "/open-key.pem")
            << " (private key of rsa.open_modulus, owner only)\n";
  return kOk;
}

// Prints the fingerprint of the deployment file at path after prefix.
int print_fingerprint(const std::string& path, const std::string& prefix) {
  peer::Deployment d;
  Failure f{};
  if (!load_deployment_file(path, &d, &f)) return report(f);
  std::string fingerprint;
  if (!peer::deployment_fingerprint(d, &fingerprint)) {
    return report({kFailure, "the SHA-256 digest failed"});
  }
  std::cout << prefix << fingerprint << "\n";
  return kOk;
}

}  // namespace

int cmd_version(const Options& o) {
  std::cout << kTool << " " << TALVEX_PEER_VERSION << "\n";
  std::string path = o.deployment;
  if (path.empty()) {
    const char* env = std::getenv("TALVEX_DEPLOYMENT");
    if (env) path = env;
  }
  if (path.empty()) return kOk;
  // The version line is flushed first, so it is out even when loading the deployment then fails.
  std::cout.flush();
  return print_fingerprint(path, "deployment " + escaped(path) + ": fingerprint ");
}

int cmd_deployment(const Options& o, const std::string& action) {
  if (action == "new") {
    if (o.words.size() != 3) return report({kUsage, "deployment new needs one directory"});
    return deployment_new(o.words[2]);
  }
  // words also holds the command and the action, so three words mean exactly one argument.
  if (o.words.size() != 3) return report({kUsage, "deployment fingerprint needs one file"});
  return print_fingerprint(o.words[2], "");
}

}  // namespace tool
