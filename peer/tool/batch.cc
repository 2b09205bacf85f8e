// The loop over a command's inputs: one input to -o or standard output, or several into
// --out-dir, each reported on standard error or as one JSON line.
//
// Before anything is written every input and output is resolved, so that no input is an output
// of the same run under another name. Outputs are written in groups: every file of a group is
// written, then all are synced, put in place and their folder synced once, and only then is each
// reported.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peer/tool/tool.h"

namespace tool {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one: no overlong form, no
// surrogate, nothing past U+10FFFF.
size_t utf8_at(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

bool is_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// s as a JSON string: UTF-8 as it is (control characters, quote and backslash escaped); a byte
// that is not part of UTF-8 becomes U+FFFD.
std::string json_string(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_at(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    if (n == 0) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += s[i];
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

// A file name as "key": its text, and "key_hex": its bytes when they are not UTF-8.
std::string json_name(const std::string& key, const std::string& name) {
  std::string s = "\"" + key + "\": " + json_string(name);
  if (!is_utf8(name)) {
    s += ", \"" + key + "_hex\": \"" +
         peer::to_hex(reinterpret_cast<const uint8_t*>(name.data()), name.size()) + "\"";
  }
  return s;
}

std::string json_line(const std::string& input, const std::string& target, const Outcome& r) {
  std::string s = "{" + json_name("input", input) +
                  ", \"ok\": " + (r.code == kOk ? "true" : "false") +
                  ", \"error\": " + (r.code == kOk ? "null" : json_string(r.error)) +
                  ", \"status\": " + std::to_string(r.code);
  if (r.code == kOk)
    s += ", " + (target.empty() ? "\"output\": null" : json_name("output", target));
  if (r.code == kOk && r.opened) {
    s += ", \"version\": " + std::to_string(r.version) +
         ", \"payload_bytes\": " + std::to_string(r.payload_bytes) +
         ", \"padding_checked\": " + std::to_string(r.padding_checked);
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

// Where path leads: its folder's real path and, while its last part is a symbolic link, where
// that points, until it names something else or nothing. Empty when a folder on the way does not
// resolve.
std::string resolved(std::string path) {
  for (int links = 0; links < 40; ++links) {
    char* real = ::realpath(folder_of(path).c_str(), nullptr);
    if (!real) return std::string();
    std::string folder = real;
    std::free(real);
    const std::string full = (folder == "/" ? "" : folder) + "/" + base_name(path);
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return full;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::string();
    const std::string to(target.data(), static_cast<size_t>(n));
    path = to[0] == '/' ? to : folder + "/" + to;
  }
  return std::string();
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
  if (::stat(o.out_dir.c_str(), &st) != 0) {
    *f = {kUsage, "--out-dir " + o.out_dir + " does not exist"};
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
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
    targets->push_back(target);
  }
  // No input may be, or lead to, an output of this run: it would be read after that output
  // replaced it. Outputs are known by where they resolve and, if they exist, by their file.
  std::map<std::string, size_t> by_path;
  std::map<std::pair<dev_t, ino_t>, size_t> by_file;
  for (size_t j = 0; j < targets->size(); ++j) {
    const std::string& t = (*targets)[j];
    const std::string where = resolved(t);
    if (!where.empty()) by_path.emplace(where, j);
    if (::lstat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      by_file.emplace(std::make_pair(st.st_dev, st.st_ino), j);
    }
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    size_t j = inputs.size();
    const std::string where = resolved(inputs[i]);
    const auto p = by_path.find(where);
    if (!where.empty() && p != by_path.end()) j = p->second;
    if (j == inputs.size() && ::stat(inputs[i].c_str(), &st) == 0) {
      const auto q = by_file.find(std::make_pair(st.st_dev, st.st_ino));
      if (q != by_file.end()) j = q->second;
    }
    if (j == inputs.size()) continue;
    if (j == i) {
      *f = {kUsage, "the output " + (*targets)[j] + " would replace its own input"};
    } else {
      *f = {kUsage, "the input " + inputs[i] + " is the output " + (*targets)[j] + " of " +
                        inputs[j] + ", which this run replaces; nothing was done"};
    }
    return false;
  }
  return true;
}

// One input on its way to its report.
struct Item {
  size_t index;
  Outcome r;
};

}  // namespace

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
  remove_leftovers(targets);
  // Hex text holds two digits a byte, and any white space between them.
  const size_t read_cap = o.in_hex ? 4 * cap : cap;
  const size_t at_once = outputs_at_once();
  int status = kOk;
  std::vector<Item> items;
  std::vector<Staged> staged;
  std::vector<size_t> staged_item;  // the item of each staged output

  // Puts the group's outputs in place and reports its inputs in order; false when the reports
  // cannot be written.
  const auto finish_group = [&]() {
    std::vector<Failure> results;
    commit_outputs(&staged, true, &results);
    for (size_t k = 0; k < staged.size(); ++k) {
      if (results[k].code != kOk) {
        Outcome& r = items[staged_item[k]].r;
        r.code = results[k].code;
        r.error = results[k].message;
      }
    }
    staged.clear();
    staged_item.clear();
    for (const auto& item : items) {
      const Outcome& r = item.r;
      const std::string& input = inputs[item.index];
      if (!o.json) {
        for (const auto& n : r.notes) std::cerr << escaped(many ? input + ": " + n : n) << "\n";
      }
      if (o.json) {
        if (!write_stdout(json_line(input, targets[item.index], r), &f)) return false;
      } else if (r.code != kOk) {
        report({r.code, many ? input + ": " + r.error : r.error});
      }
      if (r.code != kOk && status == kOk) status = r.code;
    }
    items.clear();
    return true;
  };

  const std::string read_what = o.in_hex ? what + " as hexadecimal text" : what;
  for (size_t i = 0; i < inputs.size(); ++i) {
    Outcome r;
    Bytes raw, in;
    bool read = read_capped(inputs[i], read_cap, read_what, &raw, &f);
    if (!read && f.error == EMFILE && !staged.empty()) {
      // Out of descriptors: finish what is staged and try once more.
      if (!finish_group()) return report(f);
      read = read_capped(inputs[i], read_cap, read_what, &raw, &f);
    }
    if (!read) {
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
    raw.clear();
    raw.shrink_to_fit();
    if (r.code != kOk) r.notes.clear();
    if (r.code == kOk) {
      const std::string data =
          o.hex ? peer::to_hex(reinterpret_cast<const uint8_t*>(r.output.data()), r.output.size()) +
                      "\n"
                : r.output;
      r.output.clear();
      r.output.shrink_to_fit();
      if (targets[i].empty()) {
        if (!write_stdout(data, &f)) {
          r.code = f.code;
          r.error = f.message;
        }
      } else {
        Staged s;
        bool ok = stage_output(targets[i], data, 0600, &s, &f);
        if (!ok && f.error == EMFILE && !staged.empty()) {
          // Out of descriptors: finish what is staged and try once more.
          if (!finish_group()) return report(f);
          ok = stage_output(targets[i], data, 0600, &s, &f);
        }
        if (ok) {
          staged.push_back(s);
          staged_item.push_back(items.size());
        } else {
          r.code = f.code;
          r.error = f.message;
        }
      }
    }
    items.push_back({i, std::move(r)});
    if (items.size() >= at_once && !finish_group()) return report(f);
  }
  if (!finish_group()) return report(f);
  return status;
}

}  // namespace tool
