// Shared parts of talvex-peer: exit codes, the commands and options, failures, input and output,
// and the loop over a command's inputs. Each command lives in its own file (cmd_*.cc); main.cc
// dispatches to it from the table of commands.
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

// ---- Commands and options (args.cc) ----

// What an option may be given to: each action of each command, and no command at all.
enum Scope : uint32_t {
  kB64Encode = 1u << 0,
  kB64Decode = 1u << 1,
  kAesSeal = 1u << 2,
  kAesOpen = 1u << 3,
  kTextSeal = 1u << 4,
  kTextOpen = 1u << 5,
  kRsaOpen = 1u << 6,
  kRsaSeal = 1u << 7,
  kInspect = 1u << 8,
  kDeploymentNew = 1u << 9,
  kDeploymentFingerprint = 1u << 10,
  kNoCommand = 1u << 11,
  kB64 = kB64Encode | kB64Decode,
  kAes = kAesSeal | kAesOpen,
  kText = kTextSeal | kTextOpen,
  kRsa = kRsaOpen | kRsaSeal,
  kDeploymentCommand = kDeploymentNew | kDeploymentFingerprint,
  kManyInputs = kB64 | kAes | kText | kRsa,  // --out-dir and --json
  kData = kManyInputs | kInspect,            // every command that reads data
  kEverywhere = kData | kDeploymentCommand | kNoCommand,
};

struct Options {
  std::vector<std::string> words;  // command, action and the inputs or directory
  std::string deployment;          // --deployment, else TALVEX_DEPLOYMENT
  std::string output;              // -o ("-" is standard output)
  std::string out_dir;             // --out-dir
  std::string session_key;         // --session-key (--key for aes and text), hexadecimal
  std::string key_file;            // --key-file (--key, its former spelling, for rsa)
  std::string variant;
  bool v2 = false, hex = false, in_hex = false, info = false, show_key = false, help = false;
  bool json = false, accept_damaged = false, version = false;
  // Each option as given, in order: its spelling and its value (empty for a flag).
  std::vector<std::pair<std::string, std::string>> given;
};

struct Failure {
  int code;
  std::string message;
  int error = 0;  // the system's error number, where a system call failed
};

// Prints the failure as one line on standard error (with control and non-ASCII bytes escaped)
// and returns its exit code.
int report(const Failure& f);
// s with every byte outside printable ASCII written as \xNN (what the module already escaped
// passes unchanged).
std::string escaped(const std::string& s);

// Splits the arguments into words and options, refusing an unknown option or one without its
// value. Nothing is known yet of what the options mean: that depends on the command.
bool parse_args(int argc, char** argv, Options* o, Failure* f);
// Gives each option its meaning for scope, refusing any that the scope does not take; label
// names the command and action in messages.
bool take_options(Options* o, uint32_t scope, const std::string& label, Failure* f);
// Whether the option spelt name (or one of its spellings) was given, whatever the command.
bool given(const Options& o, const std::string& name);

// Where the help lists an option: under every command, under the options for several inputs,
// with the tool's own options (no command), in the help of each command that takes it, or (a
// former spelling) nowhere.
enum class Listed { kCommon, kBatch, kAlone, kOwn, kNowhere };
// The help lines of the options listed there that scope takes; within one command, an option
// that only some of its actions take names them.
std::string options_help(Listed listed, uint32_t scope);

// The commands: their actions and the scope each action gives. A command without actions
// (inspect) has one scope. Null for an unknown command.
struct Action {
  const char* name;
  uint32_t scope;
};
struct Command {
  const char* name;
  std::vector<Action> actions;
  uint32_t scope;  // every action's together
  const char* usage;
  const char* summary;  // its lines in the tool's help
  const char* text;     // what its own help says after the usage
  int (*run)(const Options& o, const std::string& action);
};
extern const std::vector<Command> kCommands;
const Command* find_command(const std::string& name);

// The tool's help, and that of a command (help.cc).
std::string main_help();
std::string command_help(const Command& command);

// ---- Input and output (files.cc) ----

// Reads path ("-": standard input) whole if it holds at most cap bytes, reading no more than
// cap + 1; a larger input is refused (kBadInput). what names the input in messages.
bool read_capped(const std::string& path, size_t cap, const std::string& what, Bytes* out,
                 Failure* f);

// The folder of path: "." for a bare name.
std::string folder_of(const std::string& path);

// An output on its way: written in full to a file that is not yet at path.
struct Staged {
  std::string path;
  int fd = -1;
  std::string temp;  // the file's temporary name, if it has one
};
// Writes data for path into a new file of the given mode in path's folder. path must be a
// regular file or not exist. On a refusal nothing is left (f->error says EMFILE when the tool ran
// out of descriptors).
bool stage_output(const std::string& path, const std::string& data, unsigned mode, Staged* s,
                  Failure* f);
// Drops a staged output.
void discard(Staged* s);
// Syncs every staged file, puts each at its path (replacing an existing file with replace,
// refusing it without), then syncs each folder once: an output reported done here stays.
// results[i] is the outcome of staged[i] (code kOk, or its failure). Every staged entry is
// closed.
void commit_outputs(std::vector<Staged>* staged, bool replace, std::vector<Failure>* results);
// How many outputs may wait staged at once (each holds a descriptor).
size_t outputs_at_once();
// Removes, from the folders of paths, temporary files that this tool named and that a run killed
// midway left behind.
void remove_leftovers(const std::vector<std::string>& paths);

// Writes data to path (mode 0600), so that path holds its former content or all of data,
// durably, even if the tool is killed. path must be a regular file or not exist.
bool write_atomically(const std::string& path, const std::string& data, Failure* f);
bool write_stdout(const std::string& data, Failure* f);
// One file of a new folder: its name, content and mode.
struct NewFile {
  std::string name;
  const std::string* content;
  unsigned mode;
};
// Makes the folder path holding files, durably, all at once: the files are written into a new
// scratch folder beside path and that is renamed to path, so that path holds every file or none,
// even if the tool is killed. path must not exist or be an empty folder (whose mode it keeps);
// existing files are never overwritten. Scratch folders that killed runs left beside path are
// removed first.
bool create_folder(const std::string& path, const std::vector<NewFile>& files, Failure* f);

// ---- The inputs of a command (batch.cc) ----

// What a text input may carry beyond its largest valid text: a line end ("\r\n" at most).
constexpr size_t kLineEnd = 2;

// What one input gave.
struct Outcome {
  int code = kOk;
  std::string error;               // the refusal, when code is not kOk
  std::string output;              // the bytes to write, when code is kOk
  std::vector<std::string> notes;  // lines for standard error (--info, --show-key, warnings)
  // Reported by --json for opens: the envelope's version (0 for RSA), its payload size, how many
  // padding bytes were checked and, with --show-key, the session key.
  bool opened = false;
  int version = 0;
  size_t payload_bytes = 0;
  size_t padding_checked = 0;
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
// The deployment file at path (at most peer::kMaxDeploymentBytes, 4096 bytes).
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

// Each gets its action ("" for inspect), its options already taken for that action.
int cmd_b64(const Options& o, const std::string& action);
int cmd_aes(const Options& o, const std::string& action);
int cmd_text(const Options& o, const std::string& action);
int cmd_rsa(const Options& o, const std::string& action);
int cmd_inspect(const Options& o, const std::string& action);
int cmd_deployment(const Options& o, const std::string& action);
// --version without a command.
int cmd_version(const Options& o);

}  // namespace tool

#endif
