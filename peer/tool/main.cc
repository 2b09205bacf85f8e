// talvex-peer: the peer's side of the device protocol from the command line. Opens what devices
// send, seals what devices open, decodes B64 text, inspects captured bytes and makes new
// deployments.
#include <iostream>
#include <string>

#include "peer/tool/tool.h"

using namespace tool;

int main(int argc, char** argv) {
  Options o;
  Failure f{};
  if (!parse_args(argc, argv, &o, &f)) return report(f);
  if (o.words.empty() || o.words[0] == "help") {
    if (o.words.size() >= 2 && command_help(o.words[1])) {
      std::cout << command_help(o.words[1]);
      return kOk;
    }
    if (o.words.empty() && !o.help) return report({kUsage, "no command (see talvex-peer --help)"});
    std::cout << kMainHelp;
    return kOk;
  }
  const std::string& command = o.words[0];
  if (!command_help(command)) {
    return report({kUsage, "unknown command " + command + " (see talvex-peer --help)"});
  }
  if (o.help) {
    std::cout << command_help(command);
    return kOk;
  }
  if (command == "b64") return cmd_b64(o);
  if (command == "aes") return cmd_symmetric(o, false);
  if (command == "text") return cmd_symmetric(o, true);
  if (command == "rsa") return cmd_rsa(o);
  if (command == "inspect") return cmd_inspect(o);
  return cmd_deployment(o);
}
