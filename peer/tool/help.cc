// The commands of talvex-peer and their help texts; the options' lines come from the table of
// options (args.cc).
#include <string>

#include "peer/tool/tool.h"

namespace tool {

// Holds one constant table that ties each command name to its actions, scope bits, help texts and
// the function that runs it. The lookup hands out a pointer to a row, which serves both for
// dispatch and for printing that command's help. The two help builders join texts from the rows
// with option lines chosen by scope bits, so a new row shows up in the tool's help with no other
// change there. They only return strings; writing them out is left to the caller.
const char kTool[] = "talvex-peer";

const std::vector<Command> kCommands = {
    {"b64",
     {{"encode", kB64Encode}, {"decode", kB64Decode}},
     kB64,
     "usage: talvex-peer b64 encode|decode [--variant N] [options] [INPUT...]\n",
     "  b64 encode|decode [--variant N]     B64 text of bytes, and back\n",
     "encode writes the B64 text of the input bytes (symbols and marker, no line end);\n"
     "decode writes the bytes of a B64 text, which may end in one line end (\\n or \\r\\n)\n"
     "or one zero byte, nothing more.\n",
     cmd_b64},
    {"aes",
     {{"seal", kAesSeal}, {"open", kAesOpen}},
     kAes,
     "usage: talvex-peer aes seal [--v2] [--key HEX] [--show-key] [options] [INPUT...]\n"
     "       talvex-peer aes open [--info] [--show-key] [--accept-damaged] [options] [INPUT...]\n",
     "  aes seal [--v2] [--key HEX]         seal an AES envelope (version 1, or 2)\n"
     "  aes open [--info] [--show-key]      open an AES envelope of either version\n",
     "seal writes the AES envelope of the input payload (1 to 16777215 bytes), version 1\n"
     "unless --v2 is given, under a fresh random session key or the one given.\n"
     "open writes the payload of an AES envelope of either version.\n"
     "An envelope whose bytes after the payload do not decrypt to zero is refused: it is\n"
     "damaged or was sealed under another deployment. A payload that fills its last block\n"
     "leaves no such bytes: nothing is checked then (0 padding bytes checked).\n",
     cmd_aes},
    {"text",
     {{"seal", kTextSeal}, {"open", kTextOpen}},
     kText,
     "usage: talvex-peer text seal [--v2] [--key HEX] [--show-key] [options] [INPUT...]\n"
     "       talvex-peer text open [--info] [--show-key] [--accept-damaged] [options] [INPUT...]\n",
     "  text seal [--v2] [--key HEX]        seal a text envelope\n"
     "  text open [--info] [--show-key]     open a text envelope of either version\n",
     "As \"aes\", with the envelope carried as B64 text (variant 0): seal writes the text\n"
     "(no line end), open reads it: it may end in one line end (\\n or \\r\\n) or one zero\n"
     "byte, nothing more.\n",
     cmd_text},
    {"rsa",
     {{"open", kRsaOpen}, {"seal", kRsaSeal}},
     kRsa,
     "usage: talvex-peer rsa open --key-file SEAL-KEY.pem [--info] [--show-key] [options]\n"
     "                            [INPUT...]\n"
     "       talvex-peer rsa seal --key-file OPEN-KEY.pem [--session-key HEX] [--show-key]\n"
     "                            [options] [INPUT...]\n",
     "  rsa open --key-file SEAL-KEY.pem    open an RSA envelope a device sealed\n"
     "  rsa seal --key-file OPEN-KEY.pem    seal an RSA envelope for devices\n",
     "open writes the payload of an RSA envelope that a device sealed; --key-file is the\n"
     "private key of the deployment's rsa.seal_modulus.\n"
     "seal writes an RSA envelope that devices open; --key-file is the private key of the\n"
     "deployment's rsa.open_modulus. The session key is random unless --session-key gives it.\n"
     "A key that does not belong to the deployment is refused, and every envelope that does\n"
     "not open is refused with the same message.\n",
     cmd_rsa},
    {"inspect",
     {},
     kInspect,
     "usage: talvex-peer inspect [options] [INPUT]\n",
     "  inspect                             say what captured bytes look like (no keys)\n",
     "Reports the input's size, which envelope formats that size fits, and what opens\n"
     "without a private key: the header of an AES or text envelope (version flag and\n"
     "length, and how many padding bytes could be checked), and RSA envelopes made for\n"
     "devices.\n",
     cmd_inspect},
    {"deployment",
     {{"new", kDeploymentNew}, {"fingerprint", kDeploymentFingerprint}},
     kDeploymentCommand,
     "usage: talvex-peer deployment new DIR\n"
     "       talvex-peer deployment fingerprint FILE\n",
     "  deployment new DIR                  make a new deployment and its two key pairs\n"
     "  deployment fingerprint FILE         the 16-digit fingerprint of a deployment file\n",
     "new writes DIR/deployment.json (random alphabet order and constants, two new RSA-1024\n"
     "moduli with exponent 65537) and the two private keys DIR/seal-key.pem and\n"
     "DIR/open-key.pem, readable by their owner only. DIR must be new or an empty folder, in a\n"
     "folder the tool may write to: the three files are made beside DIR and renamed into place,\n"
     "so they appear together or not at all, even if the tool is killed, and nothing is\n"
     "overwritten. Configure the library with\n"
     "-DTALVEX_DEPLOYMENT=DIR/deployment.json and keep the two keys with the peer.\n"
     "fingerprint prints the first 16 hexadecimal digits of the SHA-256 of the deployment's\n"
     "values (the same digits configure prints for the file), to tell deployments apart.\n",
     cmd_deployment},
};

// Scans the table for an exact, case-sensitive match, so "rs" does not find rsa. The result points
// into kCommands: it stays valid while the program runs and the caller must not free it.
const Command* find_command(const std::string& name) {
  for (const auto& c : kCommands) {
    // The loop variable has to be a reference, since the address of a copy would dangle after the
    // return. The comparison is of text, not of pointers, because name is a std::string.
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string main_help() {
  std::string s =
      "usage: talvex-peer --deployment FILE COMMAND [options] [INPUT...]\n"
      "       talvex-peer --version [--deployment FILE]\n"
      "\n"
      "The peer's side of the device protocol.\n"
      "\n"
      "commands:\n";
  // Nothing is put between summaries, so each must end in its own newline; aes supplies two lines
  // in one string.
  for (const auto& c : kCommands) s += c.summary;
  // Each list pairs a place in the help with the scope it is meant for. kData includes inspect
  // while kManyInputs does not, which is why the batch options get a heading of their own. The
  // exit codes spelt out in the text below must stay in step with enum Exit.
  s += "\noptions of every command but deployment:\n" + options_help(Listed::kCommon, kData) +
       "\noptions of b64, aes, text and rsa, for several inputs at once:\n" +
       options_help(Listed::kBatch, kManyInputs) + "\nwithout a command:\n" +
       options_help(Listed::kAlone, kNoCommand) +
       "\n"
       "INPUT is a file, or standard input when it is absent or \"-\". An input larger than the\n"
       "largest the command can take (its largest envelope, payload or text) is refused,\n"
       "and no more of it is read than that size and one byte.\n"
       "\n"
       "exit status: 0 done, 1 system failure (files, memory, random generator), 2 usage,\n"
       "3 bad input (deployment, key file, input data), 4 the envelope does not open; with\n"
       "several inputs, the status of the first that failed (the others are still done).\n";
  return s;
}

// Uses the scope of the whole command, so the help covers every action even when the user named
// just one.
std::string command_help(const Command& c) {
  std::string s = std::string(c.usage) + "\n" + c.text;
  const std::string own = options_help(Listed::kOwn, c.scope);
  // A command with no options of its own gets no empty "options:" heading.
  if (!own.empty()) s += "\noptions:\n" + own;
  // kManyInputs is a subset of kData, so it must be tested first; the other way round, the batch
  // options would never be mentioned. Bits 0 to 7 make kManyInputs 255: inspect, at 256, misses it
  // and takes the second branch, while deployment, at 512 | 1024, matches neither and gets no
  // closing line.
  if (c.scope & kManyInputs) {
    s += "\nand the options of every command and for several inputs (see talvex-peer --help).\n";
  } else if (c.scope & kData) {
    s += "\nand the options of every command (see talvex-peer --help).\n";
  }
  return s;
}

}  // namespace tool
