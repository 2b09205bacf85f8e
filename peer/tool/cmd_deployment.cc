// talvex-peer deployment: make a new deployment and its two key pairs; print a deployment's
// fingerprint. And talvex-peer --version, which prints it too.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

// The order matters: names are checked and the whole deployment is made and verified in memory
// before the first file is written, so a failure up to then leaves at most an empty new folder.
int deployment_new(const std::string& dir) {
  // A folder that exists already is fine. mkdir makes only the last part of the path, so its
  // parent must exist.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return report({kFailure, "cannot create " + dir + ": " + std::strerror(errno)});
  }
  const std::string json_path = dir + "/deployment.json", seal_path = dir + "/seal-key.pem",
                    open_path = dir + "/open-key.pem";
  for (const auto& p : {json_path, seal_path, open_path}) {
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as existing. This check
    // only saves making keys in vain: create_file also refuses an existing name, should one appear
    // in the meantime.
    if (::lstat(p.c_str(), &st) == 0) {
      return report({kBadInput, p + " already exists; not overwritten"});
    }
  }
  peer::Deployment d;
  std::string seal_pem, open_pem, err;
  if (!peer::new_deployment(&d, &seal_pem, &open_pem, &err)) return report({kFailure, err});
  const std::string json = peer::deployment_json(d);
  peer::Deployment check;
  // The text is parsed back so that a file the other commands would reject is not written.
  if (!peer::parse_deployment(json, json_path, &check, &err)) return report({kFailure, err});

  Failure f{};
  std::vector<std::string> made;
  // The chain stops at the first failure, and a path enters made only after its create_file
  // succeeded. deployment.json comes last, so it does not appear before both keys are in place.
  const bool ok = create_file(seal_path, seal_pem, 0600, &f) && (made.push_back(seal_path), true) &&
                  create_file(open_path, open_pem, 0600, &f) && (made.push_back(open_path), true) &&
                  create_file(json_path, json, 0644, &f);
  // The key texts are overwritten whether or not the files were made. Writing through volatile
  // keeps the compiler from dropping stores to strings that are not read again.
  for (auto* s : {&seal_pem, &open_pem}) {
    volatile char* p = &(*s)[0];
    for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  }
  if (!ok) {
    // Only key files this run made are removed; left behind, they would make the next try stop at
    // the existence check. The folder stays.
    for (const auto& p : made) ::unlink(p.c_str());
    return report(f);
  }
  std::cout << "wrote " << escaped(json_path) << "\n"
            << "wrote " << escaped(seal_path) << " (private key of rsa.seal_modulus, owner only)\n"
            << "wrote " << escaped(open_path) << " (private key of rsa.open_modulus, owner only)\n";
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
