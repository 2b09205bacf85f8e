// The help texts of talvex-peer.
#include <map>
#include <string>

#include "peer/tool/tool.h"

namespace tool {

const char kTool[] = "talvex-peer";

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

namespace {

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

}  // namespace

const char* command_help(const std::string& command) {
  const auto it = kCommandHelp.find(command);
  return it == kCommandHelp.end() ? nullptr : it->second.c_str();
}

}  // namespace tool
