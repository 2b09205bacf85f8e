// Shared parts of talvex-peer: exit codes, options, failures, input and output. Each command
// lives in its own file (cmd_*.cc) and is dispatched from main.cc.
#ifndef TALVEX_PEER_TOOL_TOOL_H
#define TALVEX_PEER_TOOL_TOOL_H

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

// Prints the failure as one line on standard error and returns its exit code.
int report(const Failure& f);

bool parse_args(int argc, char** argv, Options* o, Failure* f);
// Refuses options that the command does not take (the common ones are always allowed).
bool allow_only(const Options& o, const std::string& command,
                const std::vector<std::string>& allowed, Failure* f);
// The command's action (its second word) if it is one of actions; empty, with *f set, if not.
const std::string& action_of(const Options& o, const std::string& command,
                             const std::vector<std::string>& actions, Failure* f);

// ---- Input and output (files.cc) ----

// The input named by the command's last word (or standard input), decoded from hex if asked.
bool read_input(const Options& o, size_t words_before, Bytes* out, Failure* f);
// The bytes as text without trailing line ends and blanks.
std::string as_text(const Bytes& b);
// Writes the output where -o says (or to standard output), as hex with --hex.
bool emit(const Options& o, const std::string& bytes, Failure* f);
bool emit(const Options& o, const Bytes& b, Failure* f);
// Creates path with the given mode and content; refuses an existing path. The content is
// written to a temporary file in the same folder and linked into place, so that path appears
// complete or not at all.
bool create_file(const std::string& path, const std::string& content, unsigned mode, Failure* f);

// ---- Shared by the commands (common.cc) ----

bool load(const Options& o, peer::Deployment* d, Failure* f);
// The session key given as hex, or a random one when hex is empty.
bool session_key(const std::string& hex, const std::string& option, Key16* key, Failure* f);
// What --info and --show-key ask to be told about an opened envelope, on standard error.
void tell(const Options& o, const peer::Opened& op);

// ---- Commands ----

int cmd_b64(const Options& o);
int cmd_symmetric(const Options& o, bool text);  // aes and text
int cmd_rsa(const Options& o);
int cmd_inspect(const Options& o);
int cmd_deployment(const Options& o);

}  // namespace tool

#endif
