// talvex-peer b64: B64 text of bytes, and back.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {

int cmd_b64(const Options& o) {
  Failure f{};
  const std::string& action = action_of(o, "b64", {"encode", "decode"}, &f);
  if (action.empty() || !allow_only(o, "b64 " + action, {"--variant"}, &f)) return report(f);
  uint32_t variant = 0;
  if (!o.variant.empty()) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(o.variant.c_str(), &end, 0);
    if (errno || *end || o.variant[0] == '-' || v > 0xFFFFFFFFull) {
      return report({kUsage, "--variant needs a number from 0 to 4294967295, got \"" +
                                 o.variant + "\""});
    }
    variant = static_cast<uint32_t>(v);
  }
  peer::Deployment d;
  Bytes in;
  if (!load(o, &d, &f) || !read_input(o, 2, &in, &f)) return report(f);
  std::string err;
  if (action == "encode") {
    std::string text;
    if (!peer::b64_encode(d, in, variant, &text, &err)) return report({kBadInput, err});
    return emit(o, text, &f) ? kOk : report(f);
  }
  Bytes data;
  if (!peer::b64_decode(d, as_text(in), variant, &data, &err)) return report({kBadInput, err});
  return emit(o, data, &f) ? kOk : report(f);
}

}  // namespace tool
