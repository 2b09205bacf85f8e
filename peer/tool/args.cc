// Command-line arguments of talvex-peer. Every option is declared once, in kOptions: its
// spellings, its value, the commands that take it and its help. Parsing, the refusal of options a
// command does not take and the option lists of the help all come from that table.
#include <iostream>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

struct OptionSpec {
  const char* name;
  const char* other;  // a second spelling with the same meaning, or null
  const char* value;  // what its value is called in the help; null for a flag
  uint32_t scope;     // the commands that take it
  Listed listed;
  std::string Options::*text;  // where its value goes
  bool Options::*flag;         // where a flag goes
  const char* help;            // lines of help text
};

// One spelling may mean different things to different commands (--key: the session key of aes
// and text, the former spelling of --key-file for rsa); every meaning of it takes a value, or none
// does.
const std::vector<OptionSpec> kOptions = {
    {"--deployment", nullptr, "FILE", kData | kNoCommand, Listed::kCommon, &Options::deployment,
     nullptr,
     "the deployment file; required, unless the environment variable\n"
     "TALVEX_DEPLOYMENT names it"},
    {"--in-hex", nullptr, nullptr, kData, Listed::kCommon, nullptr, &Options::in_hex,
     "the input is hexadecimal text (white space ignored)"},
    {"--hex", nullptr, nullptr, kData, Listed::kCommon, nullptr, &Options::hex,
     "write the output as hexadecimal text"},
    {"-o", "--output", "FILE", kData, Listed::kCommon, &Options::output, nullptr,
     "write the output to FILE, a regular file or a new path (replaced\n"
     "whole, never partly written, mode 0600); \"-\" is standard output"},
    {"--help", "-h", nullptr, kEverywhere, Listed::kCommon, nullptr, &Options::help,
     "this text, or a command's own help"},
    {"--out-dir", nullptr, "DIR", kManyInputs, Listed::kBatch, &Options::out_dir, nullptr,
     "write the output of each INPUT to DIR/NAME, NAME being the\n"
     "input's file name (needed for more than one INPUT)"},
    {"--json", nullptr, nullptr, kManyInputs, Listed::kBatch, nullptr, &Options::json,
     "one JSON object a line on standard output for each INPUT: input,\n"
     "ok, error, status, output and, for opens, version, payload_bytes\n"
     "and padding_checked (with --show-key also session_key); a name\n"
     "that is not UTF-8 also comes as input_hex or output_hex, its bytes\n"
     "in hexadecimal; needs -o FILE or --out-dir"},
    {"--version", nullptr, nullptr, kNoCommand, Listed::kAlone, nullptr, &Options::version,
     "the tool's version; with a deployment, also its fingerprint"},
    {"--variant", nullptr, "N", kB64, Listed::kOwn, &Options::variant, nullptr,
     "the codec's variant, 0 to 4294967295 (decimal or 0x hex);\n"
     "default 0"},
    {"--v2", nullptr, nullptr, kAesSeal | kTextSeal, Listed::kOwn, nullptr, &Options::v2,
     "seal version 2 (default: version 1)"},
    {"--session-key", nullptr, "HEX", kAesSeal | kTextSeal | kRsaSeal, Listed::kOwn,
     &Options::session_key, nullptr,
     "the session key, 32 hexadecimal digits (default: a fresh\n"
     "random key for each INPUT)"},
    {"--key", nullptr, "HEX", kAesSeal | kTextSeal, Listed::kOwn, &Options::session_key, nullptr,
     "the same as --session-key"},
    {"--key-file", nullptr, "FILE", kRsa, Listed::kOwn, &Options::key_file, nullptr,
     "the private key (PEM): for open, that of rsa.seal_modulus;\n"
     "for seal, that of rsa.open_modulus"},
    {"--key", nullptr, "FILE", kRsa, Listed::kNowhere, &Options::key_file, nullptr,
     "the former spelling of --key-file"},
    {"--info", nullptr, nullptr, kAesOpen | kTextOpen | kRsaOpen, Listed::kOwn, nullptr,
     &Options::info,
     "also report the version, the payload length and how many\n"
     "padding bytes were checked, on standard error"},
    {"--show-key", nullptr, nullptr, kAes | kText | kRsa, Listed::kOwn, nullptr, &Options::show_key,
     "also report the session key on standard error"},
    {"--accept-damaged", nullptr, nullptr, kAesOpen | kTextOpen, Listed::kOwn, nullptr,
     &Options::accept_damaged,
     "write the payload of an envelope whose padding is not zero\n"
     "anyway, with a warning"},
};

bool spelt(const OptionSpec& o, const std::string& name) {
  return name == o.name || (o.other && name == o.other);
}

// The option's first line in the help: its spellings and value.
std::string head_of(const OptionSpec& o) {
  std::string s = o.name;
  if (o.value) s += std::string(" ") + o.value;
  return s;
}

// One option in the help: "  NAME VALUE" in a column of 20, then its lines of text.
std::string help_of(const OptionSpec& o, const std::string& prefix) {
  constexpr size_t kColumn = 22;
  std::string head = "  " + head_of(o);
  std::string text = prefix + o.help;
  std::string out;
  if (head.size() + 2 > kColumn) {
    out = head + "\n";
    head.clear();
  }
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = start == 0 ? head : std::string();
    line.resize(kColumn, ' ');
    out += line + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

const char* action_word(uint32_t scope) {
  for (const auto& c : kCommands) {
    for (const auto& a : c.actions) {
      if (a.scope == scope) return a.name;
    }
  }
  return "";
}

}  // namespace

std::string escaped(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

int report(const Failure& f) {
  std::cerr << kTool << ": " << escaped(f.message) << "\n";
  return f.code;
}

bool parse_args(int argc, char** argv, Options* o, Failure* f) {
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
    const OptionSpec* spec = nullptr;
    for (const auto& s : kOptions) {
      if (spelt(s, a)) {
        spec = &s;
        break;
      }
    }
    if (!spec) {
      *f = {kUsage, "unknown option " + a + " (see talvex-peer --help)"};
      return false;
    }
    std::string value;
    if (spec->value) {
      if (i + 1 >= argc) {
        *f = {kUsage, a + " needs a value"};
        return false;
      }
      value = argv[++i];
      if (value.empty()) {
        *f = {kUsage, a + " needs a value; it is empty"};
        return false;
      }
    }
    o->given.emplace_back(a, value);
  }
  return true;
}

bool given(const Options& o, const std::string& name) {
  for (const auto& g : o.given) {
    for (const auto& s : kOptions) {
      if (spelt(s, name) && spelt(s, g.first)) return true;
    }
  }
  return false;
}

bool take_options(Options* o, uint32_t scope, const std::string& label, Failure* f) {
  // Which spelling set each value, to refuse two spellings of one value.
  std::vector<std::pair<std::string Options::*, std::string>> set;
  for (const auto& [name, value] : o->given) {
    const OptionSpec* spec = nullptr;
    for (const auto& s : kOptions) {
      if (spelt(s, name) && (s.scope & scope)) {
        spec = &s;
        break;
      }
    }
    if (!spec) {
      const std::string command = label.substr(0, label.find(' '));
      *f = {kUsage, (label.empty() ? std::string("talvex-peer without a command") : label) +
                        " takes no option " + name + " (see talvex-peer " +
                        (label.empty() ? std::string() : command + " ") + "--help)"};
      return false;
    }
    if (spec->flag) {
      o->*spec->flag = true;
      continue;
    }
    for (const auto& [field, by] : set) {
      if (field == spec->text && by != name) {
        *f = {kUsage, by + " and " + name + " give the same value; give it once"};
        return false;
      }
    }
    set.emplace_back(spec->text, name);
    o->*spec->text = value;
  }
  return true;
}

std::string options_help(Listed listed, uint32_t scope) {
  std::string out;
  for (const auto& s : kOptions) {
    if (s.listed != listed || !(s.scope & scope)) continue;
    // Within one command, an option that only some of its actions take says which.
    std::string prefix;
    if ((scope & s.scope) != scope && s.listed == Listed::kOwn) {
      for (uint32_t bit = 1; bit <= kNoCommand; bit <<= 1) {
        if (bit & scope & s.scope) {
          prefix += (prefix.empty() ? "(" : ", ") + std::string(action_word(bit));
        }
      }
      prefix += ") ";
    }
    out += help_of(s, prefix);
  }
  return out;
}

}  // namespace tool
