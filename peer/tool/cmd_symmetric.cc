// talvex-peer aes and text: seal and open AES envelopes and text envelopes.
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

// An array, not a pointer, so that sizeof gives the text's length plus its zero byte: 16 - 1 = 15
// characters to compare and cut off.
const char kOpenPrefix[] = "does not open: ";

// The module's "does not open: ..." refusals of the header, said of this deployment.
std::string under_this_deployment(const std::string& err) {
  // Other messages pass unchanged, also those shorter than the prefix. "does not open: X" becomes
  // "does not open under this deployment: X".
  if (err.compare(0, sizeof kOpenPrefix - 1, kOpenPrefix) != 0) return err;
  return "does not open under this deployment: " + err.substr(sizeof kOpenPrefix - 1);
}

// aes and text share everything but the carrier.
int symmetric(const Options& o, const std::string& action, bool text) {
  Failure f{};
  const bool seal = action == "seal";
  // A given key is checked once; a random one is drawn for each input.
  Key16 fixed_key{};
  // --key and --session-key both end up in o.session_key; given() only picks the name the error
  // message uses. Opening does not look at the key.
  if (seal && !o.session_key.empty() &&
      !session_key(o.session_key, given(o, "--key") ? "--key" : "--session-key", &fixed_key, &f)) {
    return report(f);
  }
  peer::Deployment d;
  if (!load(o, &d, &f)) return report(f);
  const bool random_key = o.session_key.empty();

  if (seal) {
    return run_inputs(o, 2, peer::kMaxPayload, "payload", [&](const Bytes& in, Outcome* r) {
      Key16 key;
      // Called inside the lambda so that each input gets its own random key; drawn outside, one
      // key would seal them all.
      if (!input_key(fixed_key, random_key, &key, r)) return;
      const int version = o.v2 ? 2 : 1;
      std::string err;
      bool ok;
      if (text) {
        // text_seal writes its text straight into the output, while aes_seal gives bytes that have
        // to be copied into the string.
        ok = peer::text_seal(d, version, key, in, &r->output, &err);
      } else {
        Bytes e;
        ok = peer::aes_seal(d, version, key, in, &e, &err);
        r->output.assign(e.begin(), e.end());
      }
      if (!ok) {
        r->code = kBadInput;
        r->error = err;
        return;
      }
      show_session_key(o, key, r);
    });
  }

  const size_t largest = peer::aes_envelope_size(peer::kMaxPayload);
  // Text is longer than the envelope it carries and may end with a line ending, so it needs the
  // larger cap.
  const size_t cap = text ? peer::text_envelope_size(peer::kMaxPayload) + kLineEnd : largest;
  return run_inputs(
      o, 2, cap, text ? "text envelope" : "AES envelope", [&](const Bytes& in, Outcome* r) {
        peer::Opened op;
        std::string err;
        // Without --accept-damaged, nonzero padding is refused and no payload is written.
        const peer::Damaged damaged =
            o.accept_damaged ? peer::Damaged::kAccept : peer::Damaged::kRefuse;
        const bool ok =
            text ? peer::text_open(d, std::string(in.begin(), in.end()), &op, &err, damaged)
                 : peer::aes_open(d, in, &op, &err, damaged);
        if (!ok) {
          r->code = kNoOpen;
          r->error = under_this_deployment(err);
          return;
        }
        opened(o, op, r);
        // This follows opened(), so the warning comes after the notes on the payload and the
        // session key. The damaged flag records the same for the caller, apart from the wording.
        if (!op.padding_zero) {
          r->damaged = true;
          r->notes.push_back(
              "warning: written although the bytes after the payload are not "
              "zero (--accept-damaged): damaged, or sealed under another "
              "deployment");
        }
      });
}

}  // namespace

int cmd_aes(const Options& o, const std::string& action) { return symmetric(o, action, false); }
int cmd_text(const Options& o, const std::string& action) { return symmetric(o, action, true); }

}  // namespace tool
