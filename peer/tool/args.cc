// Command-line arguments of talvex-peer: options, the command's words, its action.
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {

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

}  // namespace tool
