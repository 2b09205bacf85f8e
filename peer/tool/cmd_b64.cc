// talvex-peer b64: B64 text of bytes, and back.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

// The codec's results stay below 2^31 bytes with their zero byte: the largest input it encodes,
// and the text of that input.
constexpr size_t kMaxEncode = 3 * ((0x7FFFFFFFu - 2) / 4);
// The decode cap starts from the largest encodable input, 3 * 536870911 = 1610612733 bytes, so the
// text of an input of that size can be decoded again. kLineEnd is added on top because files of
// text often end with a line ending.
const size_t kMaxDecode = peer::b64_text_size(kMaxEncode) + kLineEnd;

}  // namespace

int cmd_b64(const Options& o, const std::string& action) {
  Failure f{};
  uint32_t variant = 0;
  if (!o.variant.empty()) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(o.variant.c_str(), &end, 0);
    // strtoull reports overflow only through errno, which is why errno is cleared first. Text such
    // as "12x" or "abc" leaves *end nonzero. The minus test is needed because strtoull negates and
    // wraps: "-18446744073709551615" would come back as 1. Base 0 also takes 0x10 as 16 and 010 as
    // 8.
    if (errno || *end || o.variant[0] == '-' || v > 0xFFFFFFFFull) {
      return report(
          {kUsage, "--variant needs a number from 0 to 4294967295, got \"" + o.variant + "\""});
    }
    variant = static_cast<uint32_t>(v);
  }
  peer::Deployment d;
  if (!load(o, &d, &f)) return report(f);
  // Every action other than "encode" decodes.
  const bool encode = action == "encode";
  return run_inputs(o, 2, encode ? kMaxEncode : kMaxDecode,
                    encode ? "input the codec encodes" : "B64 text the codec decodes",
                    [&](const Bytes& in, Outcome* r) {
                      std::string err;
                      bool ok;
                      if (encode) {
                        ok = peer::b64_encode(d, in, variant, &r->output, &err);
                      } else {
                        Bytes data;
                        ok = peer::b64_decode(d, std::string(in.begin(), in.end()), variant, &data,
                                              &err);
                        r->output.assign(data.begin(), data.end());
                      }
                      if (!ok) {
                        r->code = kBadInput;
                        r->error = err;
                      }
                    });
}

}  // namespace tool
