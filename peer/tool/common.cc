// Steps that several commands of talvex-peer share.
#include <algorithm>
#include <iostream>
#include <string>

#include "peer/tool/tool.h"

namespace tool {

bool load(const Options& o, peer::Deployment* d, Failure* f) {
  std::string err;
  if (!peer::load_deployment(o.deployment, d, &err)) {
    *f = {kBadInput, err};
    return false;
  }
  return true;
}

bool session_key(const std::string& hex, const std::string& option, Key16* key, Failure* f) {
  if (hex.empty()) {
    if (!peer::random_bytes(key->data(), key->size())) {
      *f = {kFailure, "the random generator failed"};
      return false;
    }
    return true;
  }
  Bytes b;
  if (!peer::from_hex(hex, &b) || b.size() != 16) {
    *f = {kUsage, option + " needs 32 hexadecimal digits (16 bytes)"};
    return false;
  }
  std::copy(b.begin(), b.end(), key->begin());
  return true;
}

void tell(const Options& o, const peer::Opened& op) {
  if (o.info) {
    std::cerr << (op.version ? "version " + std::to_string(op.version) + ", " : std::string())
              << op.payload.size() << " payload bytes\n";
  }
  if (o.show_key) std::cerr << "session key " << peer::to_hex(op.session_key.data(), 16) << "\n";
  if (!op.padding_zero) {
    std::cerr << kTool << ": warning: the bytes after the payload are not zero: the envelope "
                 "is damaged or was sealed under another deployment\n";
  }
}

}  // namespace tool
