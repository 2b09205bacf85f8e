// The loop over a command's inputs: one input to -o or standard output, or several into
// --out-dir, each reported on standard error or as one JSON line.
#include <sys/stat.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

std::string json_string(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      // Bytes of non-ASCII names come out as the code points U+0080 to U+00FF.
      out += "\\u00";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out + "\"";
}

std::string json_line(const std::string& input, const std::string& target, const Outcome& r) {
  std::string s = "{\"input\": " + json_string(input) +
                  ", \"ok\": " + (r.code == kOk ? "true" : "false") +
                  ", \"error\": " + (r.code == kOk ? "null" : json_string(r.error)) +
                  ", \"status\": " + std::to_string(r.code);
  if (r.code == kOk) s += ", \"output\": " + (target.empty() ? "null" : json_string(target));
  if (r.code == kOk && r.opened) {
    s += ", \"version\": " + std::to_string(r.version) +
         ", \"payload_bytes\": " + std::to_string(r.payload_bytes);
    if (r.damaged) s += ", \"damaged\": true";
  }
  if (r.code == kOk && !r.session_key.empty()) {
    s += ", \"session_key\": " + json_string(r.session_key);
  }
  return s + "}\n";
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Where each input's output goes: "" for standard output.
bool targets_of(const Options& o, const std::vector<std::string>& inputs,
                std::vector<std::string>* targets, Failure* f) {
  if (!o.out_dir.empty() && !o.output.empty()) {
    *f = {kUsage, "give -o FILE or --out-dir DIR, not both"};
    return false;
  }
  if (inputs.size() > 1 && o.out_dir.empty()) {
    *f = {kUsage, "several inputs need --out-dir DIR (one output per input)"};
    return false;
  }
  if (o.json && o.out_dir.empty() && (o.output.empty() || o.output == "-")) {
    *f = {kUsage,
          "--json writes its lines to standard output: give -o FILE or --out-dir DIR "
          "for the output"};
    return false;
  }
  if (o.out_dir.empty()) {
    targets->assign(1, o.output == "-" ? std::string() : o.output);
    return true;
  }
  struct stat st;
  if (::stat(o.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *f = {kUsage, "--out-dir " + o.out_dir + " is not a directory"};
    return false;
  }
  std::set<std::string> seen;
  for (const auto& in : inputs) {
    const std::string name = base_name(in);
    if (in == "-" || name.empty() || name == "." || name == "..") {
      *f = {kUsage,
            "--out-dir names each output after its input file; " + in + " is not a file name"};
      return false;
    }
    const std::string target = o.out_dir + "/" + name;
    if (!seen.insert(name).second) {
      *f = {kUsage, "two inputs would both write " + target};
      return false;
    }
    if (same_file(in, target)) {
      *f = {kUsage, "the output " + target + " would replace its own input"};
      return false;
    }
    targets->push_back(target);
  }
  return true;
}

}  // namespace

const std::vector<std::string> kBatchOptions = {"--out-dir", "--json"};

bool batch(const Options& o, size_t first) {
  return o.words.size() > first + 1 || !o.out_dir.empty();
}

int run_inputs(const Options& o, size_t first, size_t cap, const std::string& what,
               const Step& step) {
  std::vector<std::string> inputs;
  for (size_t i = first; i < o.words.size(); ++i) inputs.push_back(o.words[i]);
  if (inputs.empty()) inputs.push_back("-");
  std::vector<std::string> targets;
  Failure f{};
  if (!targets_of(o, inputs, &targets, &f)) return report(f);
  const bool many = batch(o, first);
  // Hex text holds two digits a byte, and any white space between them.
  const size_t read_cap = o.in_hex ? 4 * cap : cap;
  int status = kOk;
  for (size_t i = 0; i < inputs.size(); ++i) {
    Outcome r;
    Bytes raw, in;
    if (!read_capped(inputs[i], read_cap, o.in_hex ? what + " as hexadecimal text" : what, &raw,
                     &f)) {
      r.code = f.code;
      r.error = f.message;
    } else if (o.in_hex && !peer::from_hex(std::string(raw.begin(), raw.end()), &in)) {
      r.code = kBadInput;
      r.error = "the input is not hexadecimal text (--in-hex)";
    } else if (o.in_hex && in.size() > cap) {
      r.code = kBadInput;
      r.error =
          "the input is larger than the largest " + what + " (" + std::to_string(cap) + " bytes)";
    } else {
      step(o.in_hex ? in : raw, &r);
    }
    if (r.code == kOk && !o.json) {
      for (const auto& n : r.notes) std::cerr << escaped(many ? inputs[i] + ": " + n : n) << "\n";
    }
    if (r.code == kOk) {
      const std::string data =
          o.hex ? peer::to_hex(reinterpret_cast<const uint8_t*>(r.output.data()), r.output.size()) +
                      "\n"
                : r.output;
      const bool written =
          targets[i].empty() ? write_stdout(data, &f) : write_atomically(targets[i], data, &f);
      if (!written) {
        r.code = f.code;
        r.error = f.message;
      }
    }
    if (o.json) {
      if (!write_stdout(json_line(inputs[i], targets[i], r), &f)) return report(f);
    } else if (r.code != kOk) {
      report({r.code, many ? inputs[i] + ": " + r.error : r.error});
    }
    if (r.code != kOk && status == kOk) status = r.code;
  }
  return status;
}

}  // namespace tool
