// Shared parts of talvex-peer: exit codes, options, failures, input and output, and the loop
// over a command's inputs. Each command lives in its own file (cmd_*.cc) and is dispatched from
// main.cc.
#ifndef TALVEX_PEER_TOOL_TOOL_H
#define TALVEX_PEER_TOOL_TOOL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peer/peer.h"

namespace tool {

using peer::Bytes;
using peer::Key16;

enum Exit { kOk = 0, kFailure = 1, kUsage = 2, kBadInput = 3, kNoOpen = 4 };

extern const char kTool[];

// ---- Help (help.cc) ----

extern const char kMainHelp[];
// The help text of a command, or null for an unknown command.
const char* command_help(const std::string& command);

// ---- Options (args.cc) ----

struct Options {
  std::string deployment;          // --deployment, else TALVEX_DEPLOYMENT
  std::vector<std::string> words;  // command, action and the inputs or directory
  std::string output;              // -o ("-" is standard output)
  std::string out_dir;             // --out-dir
  std::string key;                 // --key
  std::string session_key;         // --session-key
  std::string variant;
  bool v2 = false, hex = false, in_hex = false, info = false, show_key = false, help = false;
  bool json = false, accept_damaged = false;
  std::vector<std::string> given;  // every option given, to refuse those a command ignores
};

struct Failure {
  int code;
  std::string message;
};

// Prints the failure as one line on standard error (with control and non-ASCII bytes escaped)
// and returns its exit code.
int report(const Failure& f);
// s with every byte outside printable ASCII written as \xNN (what the module already escaped
// passes unchanged).
std::string escaped(const std::string& s);

bool parse_args(int argc, char** argv, Options* o, Failure* f);
// Refuses options that the command does not take (the common ones are always allowed).
bool allow_only(const Options& o, const std::string& command,
                const std::vector<std::string>& allowed, Failure* f);
// The command's action (its second word) if it is one of actions; empty, with *f set, if not.
const std::string& action_of(const Options& o, const std::string& command,
                             const std::vector<std::string>& actions, Failure* f);

// ---- Input and output (files.cc) ----

// Reads path ("-": standard input) whole if it holds at most cap bytes, reading no more than
// cap + 1; a larger input is refused (kBadInput). what names the input in messages.
bool read_capped(const std::string& path, size_t cap, const std::string& what, Bytes* out,
                 Failure* f);
// The bytes as text without trailing line ends and blanks.
std::string as_text(const Bytes& b);
// Writes data to path through a temporary file and a rename (mode 0600), so that path holds its
// former content or all of data. path must be a regular file or not exist.
bool write_atomically(const std::string& path, const std::string& data, Failure* f);
bool write_stdout(const std::string& data, Failure* f);
// Creates path with the given mode and content; refuses an existing path. The content is
// written to a temporary file in the same folder and linked into place, so that path appears
// complete or not at all.
bool create_file(const std::string& path, const std::string& content, unsigned mode, Failure* f);

// ---- The inputs of a command (batch.cc) ----

// Options that every command taking data inputs accepts.
extern const std::vector<std::string> kBatchOptions;
// What a text input may carry beyond its largest valid text: a line end.
constexpr size_t kLineEnd = 2;

// What one input gave.
struct Outcome {
  int code = kOk;
  std::string error;               // the refusal, when code is not kOk
  std::string output;              // the bytes to write, when code is kOk
  std::vector<std::string> notes;  // lines for standard error (--info, --show-key, warnings)
  // Reported by --json for opens: the envelope's version (0 for RSA), its payload size and,
  // with --show-key, the session key.
  bool opened = false;
  int version = 0;
  size_t payload_bytes = 0;
  std::string session_key;
  bool damaged = false;  // printed despite non-zero padding (--accept-damaged)
};

// Runs step on each input: the words from index first on, or standard input when there are
// none. Each input holds at most cap bytes; what names that largest input in the refusal. With
// one input the output goes to -o or standard output; with --out-dir, to DIR/NAME for input
// NAME. With --json each input gives one JSON line on standard output. Returns 0 when every
// input succeeded, else the exit code of the first that failed.
using Step = std::function<void(const Bytes& input, Outcome* out)>;
int run_inputs(const Options& o, size_t first, size_t cap, const std::string& what,
               const Step& step);
// Whether the command names more inputs than one, or writes into --out-dir.
bool batch(const Options& o, size_t first);

// ---- Shared by the commands (common.cc) ----

// The deployment of --deployment, else of TALVEX_DEPLOYMENT; refused when neither names one.
bool load(const Options& o, peer::Deployment* d, Failure* f);
// The deployment file at path (at most 64 KiB).
bool load_deployment_file(const std::string& path, peer::Deployment* d, Failure* f);
// The session key given as hex, or a random one when hex is empty.
bool session_key(const std::string& hex, const std::string& option, Key16* key, Failure* f);
// Records an opened envelope in out: payload, version, and what --info and --show-key report.
void opened(const Options& o, const peer::Opened& op, Outcome* out);
// The session key for one input of a seal: given, or a fresh random one when random is set.
bool input_key(const Key16& given, bool random, Key16* key, Outcome* out);
// Records the session key in out when --show-key asks for it.
void show_session_key(const Options& o, const Key16& key, Outcome* out);

// ---- Commands ----

int cmd_b64(const Options& o);
int cmd_symmetric(const Options& o, bool text);  // aes and text
int cmd_rsa(const Options& o);
int cmd_inspect(const Options& o);
int cmd_deployment(const Options& o);

}  // namespace tool

#endif
