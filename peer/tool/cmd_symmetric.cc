// talvex-peer aes and text: seal and open AES envelopes and text envelopes.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {

// aes and text share everything but the carrier.
int cmd_symmetric(const Options& o, bool text) {
  const std::string command = text ? "text" : "aes";
  Failure f{};
  const std::string& action = action_of(o, command, {"seal", "open"}, &f);
  if (action.empty()) return report(f);
  const bool seal = action == "seal";
  if (!allow_only(o, command + " " + action,
                  seal ? std::vector<std::string>{"--v2", "--key", "--session-key", "--show-key"}
                       : std::vector<std::string>{"--info", "--show-key"},
                  &f)) {
    return report(f);
  }
  peer::Deployment d;
  Bytes in;
  if (!load(o, &d, &f) || !read_input(o, 2, &in, &f)) return report(f);
  std::string err;
  if (seal) {
    if (!o.key.empty() && !o.session_key.empty()) {
      return report({kUsage, "give the session key once: --key or --session-key"});
    }
    Key16 key{};
    if (!session_key(o.key.empty() ? o.session_key : o.key,
                     o.key.empty() ? "--session-key" : "--key", &key, &f)) {
      return report(f);
    }
    const int version = o.v2 ? 2 : 1;
    std::string out;
    bool ok;
    if (text) {
      ok = peer::text_seal(d, version, key, in, &out, &err);
    } else {
      Bytes e;
      ok = peer::aes_seal(d, version, key, in, &e, &err);
      out.assign(e.begin(), e.end());
    }
    if (!ok) return report({kBadInput, err});
    if (o.show_key) std::cerr << "session key " << peer::to_hex(key.data(), 16) << "\n";
    return emit(o, out, &f) ? kOk : report(f);
  }
  peer::Opened op;
  const bool ok = text ? peer::text_open(d, as_text(in), &op, &err, peer::Damaged::kAccept)
                       : peer::aes_open(d, in, &op, &err, peer::Damaged::kAccept);
  if (!ok) return report({kNoOpen, err});
  tell(o, op);
  return emit(o, op.payload, &f) ? kOk : report(f);
}

}  // namespace tool
