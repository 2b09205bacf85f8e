// talvex-peer: the peer's side of the device protocol from the command line. Opens what devices
// send, seals what devices open, decodes B64 text, inspects captured bytes and makes new
// deployments.
#include <iostream>
#include <new>
#include <string>

#include "peer/tool/tool.h"

using namespace tool;

namespace {

// Turns the command line into one call of a command's function and returns the exit code.
// Arguments are split first, then help and the case of no command are settled, then command and
// action are looked up; options get their meaning last, because that depends on the scope found. A
// refusal on the way ends in report, whose result becomes the exit status.
int run(int argc, char** argv) {
  Options o;
  Failure f{};
  if (!parse_args(argc, argv, &o, &f)) return report(f);
  const bool help = given(o, "--help");
  if (o.words.empty() || o.words[0] == "help") {
    if (o.words.size() >= 2) {
      if (const Command* c = find_command(o.words[1])) {
        std::cout << command_help(*c);
        return kOk;
      }
    }
    // "help" followed by an unknown name also gets past here, to the general help and exit code 0.
    if (o.words.empty() && !help) {
      if (!given(o, "--version")) return report({kUsage, "no command (see talvex-peer --help)"});
      if (!take_options(&o, kNoCommand, "", &f)) return report(f);
      return cmd_version(o);
    }
    std::cout << main_help();
    return kOk;
  }
  const Command* c = find_command(o.words[0]);
  if (!c) return report({kUsage, "unknown command " + o.words[0] + " (see talvex-peer --help)"});
  // Comes before the action is checked, so "aes --help" works without one.
  if (help) {
    std::cout << command_help(*c);
    return kOk;
  }
  std::string action, label = c->name;
  // Stands as it is for inspect; an action narrows it, as "rsa seal" does from 192 to 128.
  uint32_t scope = c->scope;
  if (!c->actions.empty()) {
    std::string names;
    for (const auto& a : c->actions) names += (names.empty() ? "" : " or ") + std::string(a.name);
    if (o.words.size() < 2) return report({kUsage, label + " needs an action: " + names});
    for (const auto& a : c->actions) {
      if (o.words[1] == a.name) {
        action = a.name;
        scope = a.scope;
      }
    }
    if (action.empty()) {
      return report({kUsage, "unknown action " + label + " " + o.words[1] + " (see talvex-peer " +
                                 label + " --help)"});
    }
    label += " " + action;
  }
  if (!take_options(&o, scope, label, &f)) return report(f);
  return c->run(o, action);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return report({kFailure, "out of memory"});
  }
}
