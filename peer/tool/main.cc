// talvex-peer: the peer's side of the device protocol from the command line. Opens what devices
// send, seals what devices open, decodes B64 text, inspects captured bytes and makes new
// deployments.
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "peer/peer.h"

namespace {

using peer::Bytes;
using peer::Key16;

enum Exit { kOk = 0, kFailure = 1, kUsage = 2, kBadInput = 3, kNoOpen = 4 };

const char kTool[] = "talvex-peer";

// ---- Help ----

const char kMainHelp[] =
    "usage: talvex-peer [--deployment FILE] COMMAND [options] [INPUT]\n"
    "\n"
    "The peer's side of the device protocol.\n"
    "\n"
    "commands:\n"
    "  b64 encode|decode [--variant N]     B64 text of bytes, and back\n"
    "  aes seal [--v2] [--key HEX]         seal an AES envelope (version 1, or 2)\n"
    "  aes open [--info] [--show-key]      open an AES envelope of either version\n"
    "  text seal [--v2] [--key HEX]        seal a text envelope\n"
    "  text open [--info] [--show-key]     open a text envelope of either version\n"
    "  rsa open --key SEAL-KEY.pem         open an RSA envelope a device sealed\n"
    "  rsa seal --key OPEN-KEY.pem         seal an RSA envelope for devices\n"
    "  inspect                             say what captured bytes look like (no keys)\n"
    "  deployment new DIR                  make a new deployment and its two key pairs\n"
    "\n"
    "options of every command:\n"
    "  --deployment FILE   the deployment file (default: the development deployment)\n"
    "  --in-hex            the input is hexadecimal text (white space ignored)\n"
    "  --hex               write the output as hexadecimal text\n"
    "  -o FILE             write the output to FILE (replaced whole, never partly written)\n"
    "  --help              this text, or a command's own help\n"
    "\n"
    "INPUT is a file, or standard input when it is absent or \"-\".\n"
    "\n"
    "exit status: 0 done, 1 system failure (files, random generator), 2 usage,\n"
    "3 bad input (deployment, key file, input data), 4 the envelope does not open.\n";

const std::map<std::string, std::string> kCommandHelp = {
    {"b64",
     "usage: talvex-peer b64 encode|decode [--variant N] [--hex] [--in-hex] [-o FILE] [INPUT]\n"
     "\n"
     "encode writes the B64 text of the input bytes (symbols and marker, no line end);\n"
     "decode writes the bytes of a B64 text (trailing white space is ignored).\n"
     "--variant N   the codec's variant, 0 to 4294967295 (decimal or 0x hex); default 0.\n"},
    {"aes",
     "usage: talvex-peer aes seal [--v2] [--key HEX] [--show-key] [options] [INPUT]\n"
     "       talvex-peer aes open [--info] [--show-key] [options] [INPUT]\n"
     "\n"
     "seal writes the AES envelope of the input payload (1 to 16777215 bytes), version 1\n"
     "unless --v2 is given, under a fresh random session key or the one given with\n"
     "--key (or --session-key), 32 hexadecimal digits.\n"
     "open writes the payload of an AES envelope of either version.\n"
     "--info       also report the version and the payload length on standard error\n"
     "--show-key   also report the session key on standard error\n"},
    {"text",
     "usage: talvex-peer text seal [--v2] [--key HEX] [--show-key] [options] [INPUT]\n"
     "       talvex-peer text open [--info] [--show-key] [options] [INPUT]\n"
     "\n"
     "As \"aes\", with the envelope carried as B64 text (variant 0): seal writes the text\n"
     "(no line end), open reads it (trailing white space is ignored).\n"},
    {"rsa",
     "usage: talvex-peer rsa open --key SEAL-KEY.pem [--info] [--show-key] [options] [INPUT]\n"
     "       talvex-peer rsa seal --key OPEN-KEY.pem [--session-key HEX] [--show-key]\n"
     "                            [options] [INPUT]\n"
     "\n"
     "open writes the payload of an RSA envelope that a device sealed; --key is the private\n"
     "key of the deployment's rsa.seal_modulus.\n"
     "seal writes an RSA envelope that devices open; --key is the private key of the\n"
     "deployment's rsa.open_modulus. The session key is random unless --session-key gives it.\n"
     "A key that does not belong to the deployment is refused.\n"},
    {"inspect",
     "usage: talvex-peer inspect [options] [INPUT]\n"
     "\n"
     "Reports the input's size, which envelope formats that size fits, and what opens\n"
     "without a private key: the header of an AES or text envelope (version flag and\n"
     "length), and RSA envelopes made for devices.\n"},
    {"deployment",
     "usage: talvex-peer deployment new DIR\n"
     "\n"
     "Writes DIR/deployment.json (random alphabet order and constants, two new RSA-1024\n"
     "moduli with exponent 65537) and the two private keys DIR/seal-key.pem and\n"
     "DIR/open-key.pem, readable by their owner only. DIR is created if it does not exist;\n"
     "existing files are never overwritten. Configure the library with\n"
     "-DTALVEX_DEPLOYMENT=DIR/deployment.json and keep the two keys with the peer.\n"},
};

// ---- Options ----

struct Options {
  std::string deployment = TALVEX_PEER_DEFAULT_DEPLOYMENT;
  std::vector<std::string> words;  // command, action and the input or directory
  std::string output;              // -o
  std::string key;                 // --key
  std::string session_key;         // --session-key
  std::string variant;
  bool v2 = false, hex = false, in_hex = false, info = false, show_key = false, help = false;
  std::vector<std::string> given;  // every option given, to refuse those a command ignores
};

struct Failure {
  int code;
  std::string message;
};

int report(const Failure& f) {
  std::cerr << kTool << ": " << f.message << "\n";
  return f.code;
}

bool parse_args(int argc, char** argv, Options* o, Failure* f) {
  auto value = [&](int* i, const std::string& name, std::string* out) {
    if (*i + 1 >= argc) {
      *f = {kUsage, name + " needs a value"};
      return false;
    }
    *out = argv[++*i];
    return true;
  };
  bool only_words = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (only_words || a == "-" || a.empty() || a[0] != '-') {
      o->words.push_back(a);
      continue;
    }
    if (a == "--") {
      only_words = true;
      continue;
    }
    bool ok = true;
    if (a == "--deployment") {
      ok = value(&i, a, &o->deployment);
    } else if (a == "-o" || a == "--output") {
      ok = value(&i, a, &o->output);
    } else if (a == "--key") {
      ok = value(&i, a, &o->key);
    } else if (a == "--session-key") {
      ok = value(&i, a, &o->session_key);
    } else if (a == "--variant") {
      ok = value(&i, a, &o->variant);
    } else if (a == "--v2") {
      o->v2 = true;
    } else if (a == "--hex") {
      o->hex = true;
    } else if (a == "--in-hex") {
      o->in_hex = true;
    } else if (a == "--info") {
      o->info = true;
    } else if (a == "--show-key") {
      o->show_key = true;
    } else if (a == "--help" || a == "-h") {
      o->help = true;
    } else {
      *f = {kUsage, "unknown option " + a + " (see talvex-peer --help)"};
      return false;
    }
    if (!ok) return false;
    o->given.push_back(a == "--output" ? "-o" : a);
  }
  return true;
}

// Refuses options that the command does not take (the common ones are always allowed).
bool allow_only(const Options& o, const std::string& command,
                const std::vector<std::string>& allowed, Failure* f) {
  static const std::vector<std::string> common = {"--deployment", "-o", "--hex", "--in-hex",
                                                  "--help", "-h"};
  for (const auto& g : o.given) {
    bool ok = false;
    for (const auto& a : common) ok = ok || a == g;
    for (const auto& a : allowed) ok = ok || a == g;
    if (!ok) {
      *f = {kUsage, command + " takes no option " + g + " (see talvex-peer " +
                        command.substr(0, command.find(' ')) + " --help)"};
      return false;
    }
  }
  return true;
}

// ---- Input and output ----

bool read_all(const std::string& path, Bytes* out, Failure* f) {
  FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    *f = {kFailure, "cannot read " + path + ": " + std::strerror(errno)};
    return false;
  }
  Bytes data;
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + got);
  const bool bad = std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (bad) {
    *f = {kFailure, "cannot read " + (path == "-" ? std::string("standard input") : path)};
    return false;
  }
  *out = std::move(data);
  return true;
}

// The input named by the command's last word (or standard input), decoded from hex if asked.
bool read_input(const Options& o, size_t words_before, Bytes* out, Failure* f) {
  if (o.words.size() > words_before + 1) {
    *f = {kUsage, "too many arguments: " + o.words[words_before + 1]};
    return false;
  }
  const std::string path = o.words.size() > words_before ? o.words[words_before] : "-";
  Bytes raw;
  if (!read_all(path, &raw, f)) return false;
  if (o.in_hex) {
    if (!peer::from_hex(std::string(raw.begin(), raw.end()), out)) {
      *f = {kBadInput, "the input is not hexadecimal text (--in-hex)"};
      return false;
    }
    return true;
  }
  *out = std::move(raw);
  return true;
}

std::string as_text(const Bytes& b) {
  std::string s(b.begin(), b.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' ||
                        s.back() == '\t')) {
    s.pop_back();
  }
  return s;
}

bool write_fd(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Writes data to path through a temporary file in the same folder and a rename, so that the
// path holds either its former content or all of data.
bool write_atomically(const std::string& path, const std::string& data, Failure* f) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *f = {kFailure, "cannot write " + path + ": " + std::strerror(errno)};
    return false;
  }
  bool ok = write_fd(fd, data) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(name.data(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(name.data());
    *f = {kFailure, "cannot write " + path + ": " + std::strerror(err)};
  }
  return ok;
}

bool emit(const Options& o, const std::string& bytes, Failure* f) {
  const std::string data =
      o.hex ? peer::to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) + "\n"
            : bytes;
  if (!o.output.empty()) return write_atomically(o.output, data, f);
  if (!write_fd(STDOUT_FILENO, data)) {
    *f = {kFailure, std::string("cannot write standard output: ") + std::strerror(errno)};
    return false;
  }
  return true;
}

bool emit(const Options& o, const Bytes& b, Failure* f) {
  return emit(o, std::string(b.begin(), b.end()), f);
}

// ---- Commands ----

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

const std::string& action_of(const Options& o, const std::string& command,
                             const std::vector<std::string>& actions, Failure* f) {
  static const std::string none;
  if (o.words.size() < 2) {
    *f = {kUsage, command + " needs an action: " + actions[0] + " or " + actions[1]};
    return none;
  }
  for (const auto& a : actions) {
    if (a == o.words[1]) return o.words[1];
  }
  *f = {kUsage, "unknown action " + command + " " + o.words[1] + " (see talvex-peer " + command +
                    " --help)"};
  return none;
}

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

bool printable(const Bytes& b) {
  for (uint8_t c : b) {
    if (c < 0x20 || c > 0x7e) {
      if (c != '\n' && c != '\r' && c != '\t') return false;
    }
  }
  return !b.empty();
}

// Describes bytes as an AES envelope (header only unless the deployment's wrapping keys open it).
void describe_aes(const peer::Deployment& d, const Bytes& b, const std::string& indent,
                  std::string* out) {
  peer::AesHeader h;
  std::string err;
  if (!peer::aes_header(b, &h, &err)) {
    *out += indent + "AES envelope: no (" + err + ")\n";
    return;
  }
  const size_t blocks = (b.size() - 20) / 16;
  *out += indent + "AES envelope: size fits a payload of " + std::to_string(16 * blocks - 15) +
          " to " + std::to_string(16 * blocks) + " bytes\n";
  if (h.flag > 1 || peer::aes_envelope_size(h.length) != b.size()) {
    *out += indent + "  header: flag " + std::to_string(h.flag) + ", length " +
            std::to_string(h.length) + ": does not open\n";
    return;
  }
  peer::Opened op;
  peer::aes_open(d, b, &op, &err, peer::Damaged::kAccept);
  *out += indent + "  opens: version " + std::to_string(op.version) + ", " +
          std::to_string(h.length) + " payload bytes";
  if (h.length % 16 == 0) {
    *out += " (no padding to check the deployment with)\n";
  } else if (op.padding_zero) {
    *out += ", padding zero: sealed under this deployment\n";
  } else {
    *out += ", padding not zero: damaged, or sealed under another deployment\n";
  }
}

void describe_rsa(const peer::Deployment& d, const Bytes& b, std::string* out) {
  if (b.size() < 128 || (b.size() != 128 && (b.size() - 32) % 16 != 0)) {
    *out += "RSA envelope: no (needs 128 bytes, or 32 plus a multiple of 16)\n";
    return;
  }
  if (b.size() == 128) {
    *out += "RSA envelope: size fits a payload of 1 to 96 bytes\n";
  } else {
    *out += "RSA envelope: size fits a payload of " + std::to_string(b.size() - 47) + " to " +
            std::to_string(b.size() - 32) + " bytes\n";
  }
  peer::Opened op;
  std::string err;
  if (peer::rsa_open_public(d.open_modulus, b, &op, &err)) {
    *out += "  made for devices: opens with rsa.open_modulus, " +
            std::to_string(op.payload.size()) + " payload bytes\n";
    return;
  }
  if (!std::lexicographical_compare(b.begin(), b.begin() + 128, d.seal_modulus.begin(),
                                    d.seal_modulus.end())) {
    *out += "  not sealed for this deployment: the RSA block is not below rsa.seal_modulus\n";
    return;
  }
  *out += "  if a device sealed it, it opens with the private key of rsa.seal_modulus "
          "(rsa open)\n";
}

int cmd_inspect(const Options& o) {
  Failure f{};
  if (!allow_only(o, "inspect", {}, &f)) return report(f);
  peer::Deployment d;
  Bytes in;
  if (!load(o, &d, &f) || !read_input(o, 1, &in, &f)) return report(f);
  std::string out = "size: " + std::to_string(in.size()) + " bytes\n";
  if (printable(in)) {
    const std::string text = as_text(in);
    Bytes decoded;
    std::string err;
    if (peer::b64_decode(d, text, 0, &decoded, &err)) {
      out += "B64 text (" + std::to_string(text.size()) + " symbols) of " +
             std::to_string(decoded.size()) + " bytes\n";
      out += "text envelope:\n";
      describe_aes(d, decoded, "  ", &out);
      return emit(o, out, &f) ? kOk : report(f);
    }
    out += "B64 text: no (" + err + ")\n";
  }
  describe_aes(d, in, "", &out);
  describe_rsa(d, in, &out);
  return emit(o, out, &f) ? kOk : report(f);
}

// ---- deployment new ----

// Creates path with the given mode and content; refuses an existing path. The content is
// written to a temporary file in the same folder and linked into place, so that path appears
// complete or not at all.
bool create_file(const std::string& path, const std::string& content, mode_t mode, Failure* f) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) {
    *f = {kFailure, "cannot write " + path + ": " + std::strerror(errno)};
    return false;
  }
  bool ok = (mode == 0600 || ::fchmod(fd, mode) == 0) && write_fd(fd, content) &&
            ::fsync(fd) == 0;
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(name.data(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  ::unlink(name.data());
  if (!ok) {
    *f = {err == EEXIST ? kBadInput : kFailure,
          err == EEXIST ? path + " already exists; not overwritten"
                        : "cannot write " + path + ": " + std::strerror(err)};
  }
  return ok;
}

bool random_below(uint32_t bound, uint32_t* out) {
  // Rejection sampling keeps every value equally likely.
  const uint32_t limit = 0xFFFFFFFFu - 0xFFFFFFFFu % bound;
  for (;;) {
    uint8_t b[4];
    if (!peer::random_bytes(b, 4)) return false;
    uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (v < limit) {
      *out = v % bound;
      return true;
    }
  }
}

// A new RSA-1024 key pair with exponent 65537: its modulus and its private key as PEM.
bool new_key_pair(peer::Modulus* modulus, std::string* pem) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
  if (!pkey) return false;
  BIGNUM* n = nullptr;
  BIO* bio = BIO_new(BIO_s_mem());
  bool ok = bio && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) && BN_num_bits(n) == 1024 &&
            BN_bn2binpad(n, modulus->data(), 128) == 128 &&
            PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    pem->assign(data, static_cast<size_t>(len));
  }
  BIO_free(bio);  // BIO_s_mem clears its buffer on free
  BN_free(n);
  EVP_PKEY_free(pkey);
  return ok;
}

int cmd_deployment(const Options& o) {
  Failure f{};
  if (o.words.size() < 2 || o.words[1] != "new") {
    return report({kUsage, "deployment needs the action new (talvex-peer deployment new DIR)"});
  }
  for (const auto& g : o.given) {
    if (g != "--help" && g != "-h") return report({kUsage, "deployment new takes no option " + g});
  }
  if (o.words.size() != 3) return report({kUsage, "deployment new needs one directory"});
  const std::string dir = o.words[2];
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return report({kFailure, "cannot create " + dir + ": " + std::strerror(errno)});
  }
  const std::string json_path = dir + "/deployment.json", seal_path = dir + "/seal-key.pem",
                    open_path = dir + "/open-key.pem";
  for (const auto& p : {json_path, seal_path, open_path}) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) return report({kBadInput, p + " already exists; not overwritten"});
  }

  peer::Deployment d;
  std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint32_t v[6];
  bool ok = true;
  for (uint32_t i = 63; ok && i > 0; --i) {  // Fisher-Yates
    uint32_t j;
    ok = random_below(i + 1, &j);
    if (ok) std::swap(alphabet[i], alphabet[j]);
  }
  ok = ok && random_below(0x10000, &v[0]) && random_below(0x100, &v[1]) &&
       random_below(0x10000, &v[2]) && random_below(0x100, &v[3]) &&
       random_below(0x100, &v[4]) && peer::random_bytes(reinterpret_cast<uint8_t*>(&v[5]), 4);
  if (!ok) return report({kFailure, "the random generator failed"});
  d.alphabet = alphabet;
  d.v1_multiplier = v[0];
  d.v1_offset = v[1];
  d.v2_multiplier = v[2];
  d.v2_start = v[3];
  d.v2_step = v[4];
  d.scramble = v[5];
  std::string seal_pem, open_pem;
  if (!new_key_pair(&d.seal_modulus, &seal_pem) || !new_key_pair(&d.open_modulus, &open_pem)) {
    return report({kFailure, "RSA key generation failed"});
  }
  const std::string json = peer::deployment_json(d);
  peer::Deployment check;
  std::string err;
  if (!peer::parse_deployment(json, json_path, &check, &err)) return report({kFailure, err});

  std::vector<std::string> made;
  ok = create_file(seal_path, seal_pem, 0600, &f) && (made.push_back(seal_path), true) &&
       create_file(open_path, open_pem, 0600, &f) && (made.push_back(open_path), true) &&
       create_file(json_path, json, 0644, &f);
  for (auto* s : {&seal_pem, &open_pem}) {
    volatile char* p = &(*s)[0];
    for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  }
  if (!ok) {
    for (const auto& p : made) ::unlink(p.c_str());
    return report(f);
  }
  std::cout << "wrote " << json_path << "\n"
            << "wrote " << seal_path << " (private key of rsa.seal_modulus, owner only)\n"
            << "wrote " << open_path << " (private key of rsa.open_modulus, owner only)\n";
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  Failure f{};
  if (!parse_args(argc, argv, &o, &f)) return report(f);
  if (o.words.empty() || o.words[0] == "help") {
    if (o.words.size() >= 2 && kCommandHelp.count(o.words[1])) {
      std::cout << kCommandHelp.at(o.words[1]);
      return kOk;
    }
    if (o.words.empty() && !o.help) return report({kUsage, "no command (see talvex-peer --help)"});
    std::cout << kMainHelp;
    return kOk;
  }
  const std::string& command = o.words[0];
  if (!kCommandHelp.count(command)) {
    return report({kUsage, "unknown command " + command + " (see talvex-peer --help)"});
  }
  if (o.help) {
    std::cout << kCommandHelp.at(command);
    return kOk;
  }
  if (command == "b64") return cmd_b64(o);
  if (command == "aes") return cmd_symmetric(o, false);
  if (command == "text") return cmd_symmetric(o, true);
  if (command == "rsa") return cmd_rsa(o);
  if (command == "inspect") return cmd_inspect(o);
  return cmd_deployment(o);
}
