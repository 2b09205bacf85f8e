// Reading, checking and writing the deployment file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {
namespace {

using detail::printable;
using nlohmann::json;

// The limits configure applies: a deployment file is about 700 bytes, and it nests two levels
// deep (the top object and its four groups).
constexpr int kMaxDepth = 2;

// The 64 symbols an alphabet may draw on. The check looks each symbol up here, so the order in
// this string has no effect.
const char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Checks one deployment and words the refusals. Each check returns false once it has reported
// through fail, so parse_deployment can chain them with || and stop at the first refusal with its
// message intact.
struct Checker {
  std::string name;
  // May be null: the checks then give the same answers without a message.
  std::string* error;

  // Returns false in every case, so a check can report and refuse in one return statement. The
  // parts pass through printable because they can carry text from outside, such as an unknown
  // member name or a refused value.
  bool fail(const std::string& field, const std::string& message) {
    if (error) {
      *error =
          "deployment " + printable(name) + ": " + printable(field) + ": " + printable(message);
    }
    return false;
  }

  // Requires `obj` (an object) to have exactly the members listed.
  bool members(const json& obj, const std::string& where, const std::vector<std::string>& want) {
    // The top object has no name: with `where` empty a member is reported as "b46", while inside a
    // group it becomes "aes_wrap_v1.offst".
    const std::string prefix = where.empty() ? "" : where + ".";
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      bool known = false;
      for (const auto& w : want) known = known || w == it.key();
      if (!known) return fail(prefix + it.key(), "unknown field");
    }
    // Unknown names were refused first, so a misspelt member is reported as it stands in the file
    // and not as the absence of the right one.
    for (const auto& w : want) {
      if (!obj.contains(w)) return fail(prefix + w, "missing");
    }
    return true;
  }

  // Takes the full dotted name, for the messages, and looks up what follows the first dot:
  // "b64.scramble" reads member "scramble" of the group. at() throws on a missing member, so
  // members must have accepted the group before.
  bool string_at(const json& group, const std::string& field, std::string* out) {
    const json& v = group.at(field.substr(field.find('.') + 1));
    if (!v.is_string()) return fail(field, "must be a string");
    *out = v.get<std::string>();
    return true;
  }

  // A "0x" hexadecimal value of at most `bits` bits.
  bool hex_value(const json& group, const std::string& field, int bits, uint32_t* out) {
    std::string s;
    if (!string_at(group, field, &s)) return false;
    // Refuses "0x" without digits, and a capital X. The loop then stops at the first character
    // that is not a hexadecimal digit.
    bool ok = s.size() > 2 && s[0] == '0' && s[1] == 'x';
    for (size_t i = 2; ok && i < s.size(); ++i)
      ok = std::isxdigit(static_cast<unsigned char>(s[i]));
    if (!ok) {
      return fail(field, "must be \"0x\" followed by hexadecimal digits, got \"" + s + "\"");
    }
    // Leading zeros do not count towards the width. For 8 bits, "0x00e7" leaves the two digits
    // "e7" and passes, while "0x1e7" leaves three and is refused.
    size_t first = 2;
    while (first < s.size() && s[first] == '0') ++first;
    // One digit is 4 bits, so `bits` must be a multiple of 4. At most 8 digits pass for the widest
    // field, 32 bits, which keeps stoul within uint32_t. A value made of zeros has no digits left
    // and becomes 0 directly, since stoul throws on an empty string.
    if (s.size() - first > static_cast<size_t>(bits / 4)) {
      return fail(field, "must fit in " + std::to_string(bits) + " bits, got \"" + s + "\"");
    }
    *out = first == s.size() ? 0 : static_cast<uint32_t>(std::stoul(s.substr(first), nullptr, 16));
    return true;
  }

  // A 1024-bit modulus: "0x" and 256 hexadecimal digits, top bit set, odd.
  bool modulus(const json& group, const std::string& field, Modulus* out) {
    std::string s;
    if (!string_at(group, field, &s)) return false;
    bool ok = s.size() >= 2 && s[0] == '0' && s[1] == 'x';
    for (size_t i = 2; ok && i < s.size(); ++i)
      ok = std::isxdigit(static_cast<unsigned char>(s[i]));
    // The loop has nothing to test in a bare "0x", so that case is caught by its size.
    if (!ok || s.size() == 2) {
      return fail(field, "must be \"0x\" followed by 256 hexadecimal digits");
    }
    if (s.size() != 258) {
      return fail(field, "must have exactly 256 hexadecimal digits (128 bytes), got " +
                             std::to_string(s.size() - 2));
    }
    // The text is known to be 256 hexadecimal digits here, so b gets 128 bytes, most significant
    // first: b[0] holds the top bit and b[127] the lowest. A first byte of 0xC4 has bit 0x80 set
    // and passes; 0x44 does not.
    Bytes b;
    from_hex(s.substr(2), &b);
    if ((b[0] & 0x80) == 0) return fail(field, "top bit must be set (a 1024-bit modulus)");
    if ((b[127] & 1) == 0) return fail(field, "must be odd");
    std::copy(b.begin(), b.end(), out->begin());
    return true;
  }

  // Accepts a rearrangement of kSymbols: 64 symbols from a set of 64, with no repeats, use each
  // one exactly once.
  bool alphabet(const json& group, std::string* out) {
    const std::string field = "b64.alphabet";
    std::string s;
    if (!string_at(group, field, &s)) return false;
    if (s.size() != 64) {
      return fail(field, "must have exactly 64 symbols, got " + std::to_string(s.size()));
    }
    std::set<char> seen;
    for (size_t i = 0; i < s.size(); ++i) {
      if (std::string(kSymbols).find(s[i]) == std::string::npos) {
        return fail(field, "symbol \"" + std::string(1, s[i]) + "\" at position " +
                               std::to_string(i) + " is not one of A-Z a-z 0-9 - _");
      }
      if (!seen.insert(s[i]).second) {
        return fail(field, "symbol \"" + std::string(1, s[i]) + "\" appears more than once");
      }
    }
    *out = s;
    return true;
  }
};

// What the parser saw beyond the values it keeps: the first member given twice in one object
// (names compared after unescaping) and nesting deeper than kMaxDepth.
struct Structure {
  std::vector<std::set<std::string>> seen;  // member names of each open object or array
  std::vector<std::string> path;            // the member holding each open value
  std::string current;                      // the last member name read
  std::string duplicate;
  bool too_deep = false;

  // path[0] stands for the top object, which no member holds, so the names start at index 1: a
  // repeated "offset" in the first group gives "aes_wrap_v1.offset".
  std::string dotted(const std::string& last) const {
    std::string p;
    for (size_t i = 1; i < path.size(); ++i) p += path[i] + ".";
    return p + last;
  }

  // Callback of the JSON parser. The depth is 0 when the top object starts and 1 when a group
  // starts; a member name comes with the number of containers open around it, which for kept
  // containers equals seen.size().
  bool event(int depth, json::parse_event_t e, const json& parsed) {
    switch (e) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // A container that starts inside a group has depth 2 and is dropped. Nothing is pushed for
        // it, so seen and path go on describing the kept containers.
        if (depth >= kMaxDepth) {
          too_deep = true;
          return false;  // not kept
        }
        path.push_back(current);
        seen.emplace_back();
        return true;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // An end event has the depth of its start, one less than the number of open entries, so
        // this pops the entry pushed for that same container.
        if (!seen.empty() && static_cast<int>(seen.size()) == depth + 1) {
          seen.pop_back();
          path.pop_back();
        }
        return true;
      case json::parse_event_t::key:
        current = parsed.get<std::string>();
        // Names inside a dropped container come with a depth above seen.size() and are passed
        // over. Once a repeat is recorded, later ones do not replace it.
        if (static_cast<int>(seen.size()) == depth && !seen.back().insert(current).second &&
            duplicate.empty()) {
          duplicate = dotted(current);
        }
        return true;
      default:
        return true;
    }
  }
};

// `digits` is a minimum width filled with zeros: 7 with 2 digits gives "0x07". The longest result,
// "0x" and 8 digits, fits buf with its terminator.
std::string hex_constant(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

}  // namespace

// Works from the outside in: size and raw bytes, JSON syntax, depth and repeats, member names,
// then values. Later steps rely on the earlier ones, so their order matters.
bool parse_deployment(const std::string& text, const std::string& name, Deployment* out,
                      std::string* error) {
  Checker c{name, error};
  if (text.size() > kMaxDeploymentBytes) {
    return c.fail("(file)", "larger than " + std::to_string(kMaxDeploymentBytes) +
                                " bytes; a deployment file is under 1 KiB");
  }
  // The JSON reader takes a zero byte for the end of the text and skips a byte-order mark; the
  // text is strict JSON to its last byte, as configure reads it.
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    return c.fail("(file)", "not well-formed JSON: a zero byte at offset " + std::to_string(zero));
  }
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    return c.fail("(file)", "not well-formed JSON: a byte-order mark at the start");
  }
  // The finished json object holds one value per name, so a repeat has to be noticed during
  // parsing. st notes it and is read afterwards.
  Structure st;
  json j = json::parse(
      text,
      [&st](int depth, json::parse_event_t e, json& parsed) { return st.event(depth, e, parsed); },
      /*allow_exceptions=*/false);
  if (j.is_discarded()) return c.fail("(file)", "not well-formed JSON");
  if (st.too_deep) {
    return c.fail("(file)", "nested deeper than a deployment file (an object of four objects)");
  }
  if (!st.duplicate.empty()) return c.fail(st.duplicate, "given more than once");
  if (!j.is_object()) return c.fail("(file)", "must hold one JSON object");
  // Must come before the lookups below: operator[] on a non-const json would add a null member for
  // a missing name.
  if (!c.members(j, "", {"aes_wrap_v1", "aes_wrap_v2", "b64", "rsa"})) return false;
  for (const char* g : {"aes_wrap_v1", "aes_wrap_v2", "b64", "rsa"}) {
    if (!j[g].is_object()) return c.fail(g, "must be an object");
  }
  const json &v1 = j["aes_wrap_v1"], &v2 = j["aes_wrap_v2"], &b64 = j["b64"], &rsa = j["rsa"];
  if (!c.members(v1, "aes_wrap_v1", {"multiplier", "offset"}) ||
      !c.members(v2, "aes_wrap_v2", {"multiplier", "start", "step"}) ||
      !c.members(b64, "b64", {"alphabet", "scramble"}) ||
      !c.members(rsa, "rsa", {"seal_modulus", "open_modulus"})) {
    return false;
  }
  // Filled field by field, so a refusal halfway leaves the caller's *out as it was.
  Deployment d;
  if (!c.hex_value(v1, "aes_wrap_v1.multiplier", 16, &d.v1_multiplier) ||
      !c.hex_value(v1, "aes_wrap_v1.offset", 8, &d.v1_offset) ||
      !c.hex_value(v2, "aes_wrap_v2.multiplier", 16, &d.v2_multiplier) ||
      !c.hex_value(v2, "aes_wrap_v2.start", 8, &d.v2_start) ||
      !c.hex_value(v2, "aes_wrap_v2.step", 8, &d.v2_step) ||
      !c.hex_value(b64, "b64.scramble", 32, &d.scramble) || !c.alphabet(b64, &d.alphabet) ||
      !c.modulus(rsa, "rsa.seal_modulus", &d.seal_modulus) ||
      !c.modulus(rsa, "rsa.open_modulus", &d.open_modulus)) {
    return false;
  }
  *out = d;
  return true;
}

bool load_deployment(const std::string& path, Deployment* out, std::string* error) {
  std::string text, reason;
  if (!detail::read_file(path, kMaxDeploymentBytes, &text, &reason)) {
    if (error) *error = "deployment " + printable(path) + ": cannot be read: " + reason;
    return false;
  }
  return parse_deployment(text, path, out, error);
}

// Writes text that parse_deployment reads back to the same values. The alphabet goes in without
// JSON escaping, which works because no symbol of kSymbols needs it.
std::string deployment_json(const Deployment& d) {
  std::string seal = to_hex(d.seal_modulus.data(), 128), open = to_hex(d.open_modulus.data(), 128);
  // Capitals are applied before the prefix is added, since the reader accepts "0x" with a small x
  // only.
  for (auto& ch : seal) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& ch : open) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string s = "{\n";
  s += "  \"aes_wrap_v1\": { \"multiplier\": \"" + hex_constant(d.v1_multiplier, 4) +
       "\", \"offset\": \"" + hex_constant(d.v1_offset, 2) + "\" },\n";
  s += "  \"aes_wrap_v2\": { \"multiplier\": \"" + hex_constant(d.v2_multiplier, 4) +
       "\", \"start\": \"" + hex_constant(d.v2_start, 2) + "\", \"step\": \"" +
       hex_constant(d.v2_step, 2) + "\" },\n";
  s += "  \"b64\": { \"alphabet\": \"" + d.alphabet + "\", \"scramble\": \"" +
       hex_constant(d.scramble, 8) + "\" },\n";
  s += "  \"rsa\": {\n";
  s += "    \"seal_modulus\": \"0x" + seal + "\",\n";
  s += "    \"open_modulus\": \"0x" + open + "\"\n";
  s += "  }\n}\n";
  return s;
}

namespace detail {

bool read_file(const std::string& path, size_t cap, std::string* out, std::string* reason) {
  const auto failed = [&](int err) {
    char buf[128];
    // The GNU strerror_r, which may return a string of its own instead of filling buf.
    *reason = strerror_r(err, buf, sizeof buf);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  out->assign(cap + 1, '\0');
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t r = ::read(fd, &(*out)[got], out->size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      wipe(&(*out)[0], out->size());
      out->clear();
      return failed(err);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  out->resize(got);
  return true;
}

}  // namespace detail
}  // namespace peer
