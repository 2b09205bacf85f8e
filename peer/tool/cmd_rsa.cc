// talvex-peer rsa: open RSA envelopes that devices sealed, seal RSA envelopes for devices.
#include <memory>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

// Every refusal to open says the same, so that what is seen of it tells nothing about the
// decrypted block.
const char kRsaRefusal[] =
    "does not open: not an RSA envelope sealed for this deployment's rsa.seal_modulus "
    "(damaged, or sealed for another key)";

}  // namespace

int cmd_rsa(const Options& o, const std::string& action) {
  Failure f{};
  const bool seal = action == "seal";
  // The roles cross over: opening takes the private key of rsa.seal_modulus, because devices seal
  // with that modulus, and sealing takes the private key of rsa.open_modulus, because devices open
  // with that one.
  if (o.key_file.empty()) {
    return report({kUsage, seal ? "rsa seal needs --key-file OPEN-KEY.pem, the private key of "
                                  "rsa.open_modulus"
                                : "rsa open needs --key-file SEAL-KEY.pem, the private key of "
                                  "rsa.seal_modulus"});
  }
  Key16 fixed_key{};
  // A malformed session key is refused before any file is read. Without one, fixed_key stays
  // unused and input_key draws a key for each input. Opening ignores the option.
  if (seal && !o.session_key.empty() &&
      !session_key(o.session_key, "--session-key", &fixed_key, &f)) {
    return report(f);
  }
  peer::Deployment d;
  if (!load(o, &d, &f)) return report(f);
  std::string err;
  // The deleter frees the key on every way out of the function. The lambdas below refer to pk, so
  // it must live until run_inputs returns.
  std::unique_ptr<peer::PrivateKey, void (*)(peer::PrivateKey*)> pk(
      peer::load_private_key(o.key_file, d, seal ? peer::KeyRole::kOpen : peer::KeyRole::kSeal,
                             &err),
      peer::free_private_key);
  if (!pk) return report({kBadInput, err});

  if (seal) {
    return run_inputs(o, 2, peer::kMaxPayload, "payload", [&](const Bytes& in, Outcome* r) {
      Key16 key;
      if (!input_key(fixed_key, o.session_key.empty(), &key, r)) return;
      Bytes e;
      std::string seal_err;
      if (!peer::rsa_seal(*pk, key, in, &e, &seal_err)) {
        r->code = kBadInput;
        r->error = seal_err;
        return;
      }
      r->output.assign(e.begin(), e.end());
      // Reached only after sealing succeeded, so no key is shown for an input that gave no
      // envelope.
      show_session_key(o, key, r);
    });
  }
  return run_inputs(o, 2, peer::rsa_envelope_size(peer::kMaxPayload), "RSA envelope",
                    [&](const Bytes& in, Outcome* r) {
                      peer::Opened op;
                      std::string open_err;
                      // open_err is not passed on, since its text could tell one refusal from
                      // another; every failure gets kRsaRefusal and kNoOpen.
                      if (!peer::rsa_open(*pk, in, &op, &open_err)) {
                        r->code = kNoOpen;
                        r->error = kRsaRefusal;
                        return;
                      }
                      opened(o, op, r);
                    });
}

}  // namespace tool
