// talvex-peer rsa: open RSA envelopes that devices sealed, seal RSA envelopes for devices.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {

int cmd_rsa(const Options& o) {
  Failure f{};
  const std::string& action = action_of(o, "rsa", {"open", "seal"}, &f);
  if (action.empty()) return report(f);
  const bool seal = action == "seal";
  if (!allow_only(o, "rsa " + action,
                  seal ? std::vector<std::string>{"--key", "--session-key", "--show-key"}
                       : std::vector<std::string>{"--key", "--info", "--show-key"},
                  &f)) {
    return report(f);
  }
  if (o.key.empty()) {
    return report({kUsage, seal ? "rsa seal needs --key OPEN-KEY.pem, the private key of "
                                  "rsa.open_modulus"
                                : "rsa open needs --key SEAL-KEY.pem, the private key of "
                                  "rsa.seal_modulus"});
  }
  Key16 key{};
  if (seal && !session_key(o.session_key, "--session-key", &key, &f)) return report(f);
  peer::Deployment d;
  Bytes in;
  if (!load(o, &d, &f) || !read_input(o, 2, &in, &f)) return report(f);
  std::string err;
  peer::PrivateKey* pk = peer::load_private_key(
      o.key, d, seal ? peer::KeyRole::kOpen : peer::KeyRole::kSeal, &err);
  if (!pk) return report({kBadInput, err});
  int code = kOk;
  if (seal) {
    Bytes e;
    if (!peer::rsa_seal(*pk, key, in, &e, &err)) {
      code = report({kBadInput, err});
    } else {
      if (o.show_key) std::cerr << "session key " << peer::to_hex(key.data(), 16) << "\n";
      if (!emit(o, e, &f)) code = report(f);
    }
  } else {
    peer::Opened op;
    if (!peer::rsa_open(*pk, in, &op, &err, peer::Damaged::kAccept)) {
      code = report({kNoOpen, err});
    } else {
      tell(o, op);
      if (!emit(o, op.payload, &f)) code = report(f);
    }
  }
  peer::free_private_key(pk);
  return code;
}

}  // namespace tool
