// Steps that several commands of talvex-peer share.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peer/tool/tool.h"

namespace tool {

bool load_deployment_file(const std::string& path, peer::Deployment* d, Failure* f) {
  Bytes text;
  if (!read_capped(path, peer::kMaxDeploymentBytes, "deployment file", &text, f)) {
    if (f->code == kFailure) {
      *f = {kBadInput, "deployment " + path + ": cannot be read: " + std::strerror(f->error),
            f->error};
    }
    return false;
  }
  std::string err;
  if (!peer::parse_deployment(std::string(text.begin(), text.end()), path, d, &err)) {
    *f = {kBadInput, err};
    return false;
  }
  return true;
}

bool load(const Options& o, peer::Deployment* d, Failure* f) {
  std::string path = o.deployment;
  // --deployment wins over the environment, and an empty variable counts as one that is not set.
  if (path.empty()) {
    const char* env = std::getenv("TALVEX_DEPLOYMENT");
    if (env) path = env;
  }
  if (path.empty()) {
    *f = {kUsage, "no deployment: give --deployment FILE or set TALVEX_DEPLOYMENT"};
    return false;
  }
  return load_deployment_file(path, d, f);
}

// An empty hex asks for a random key. Callers that want only a given key checked must therefore
// test for empty first, as the seal commands do.
bool session_key(const std::string& hex, const std::string& option, Key16* key, Failure* f) {
  if (hex.empty()) {
    if (!peer::random_bytes(key->data(), key->size())) {
      *f = {kFailure, "the random generator failed"};
      return false;
    }
    return true;
  }
  Bytes b;
  // from_hex alone does not settle the length; exactly 16 bytes are needed, because the copy below
  // fills key without a bound of its own.
  if (!peer::from_hex(hex, &b) || b.size() != 16) {
    *f = {kUsage, option + " needs 32 hexadecimal digits (16 bytes)"};
    return false;
  }
  std::copy(b.begin(), b.end(), key->begin());
  return true;
}

void opened(const Options& o, const peer::Opened& op, Outcome* out) {
  out->opened = true;
  out->version = op.version;
  out->payload_bytes = op.payload.size();
  out->padding_checked = op.padding_checked;
  out->output.assign(op.payload.begin(), op.payload.end());
  if (o.info) {
    // Version 0 means that there is none to tell, so the note then starts with the payload size.
    out->notes.push_back(
        (op.version ? "version " + std::to_string(op.version) + ", " : std::string()) +
        std::to_string(op.payload.size()) + " payload bytes, " +
        std::to_string(op.padding_checked) + " padding bytes checked");
  }
  show_session_key(o, op.session_key, out);
}

bool input_key(const Key16& given, bool random, Key16* key, Outcome* out) {
  *key = given;
  Failure f{};
  // The option name can be empty because only malformed hex is reported with it, and a random draw
  // has no hex.
  if (random && !session_key("", "", key, &f)) {
    out->code = f.code;
    out->error = f.message;
    return false;
  }
  return true;
}

void show_session_key(const Options& o, const Key16& key, Outcome* out) {
  // The session key reaches neither the result's field nor the notes unless it was asked for.
  if (!o.show_key) return;
  out->session_key = peer::to_hex(key.data(), key.size());
  out->notes.push_back("session key " + out->session_key);
}

}  // namespace tool
