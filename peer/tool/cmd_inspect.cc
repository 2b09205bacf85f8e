// talvex-peer inspect: what captured bytes look like, without a private key.
#include <algorithm>
#include <string>

#include "peer/tool/tool.h"

namespace tool {
namespace {

// Whether the bytes can be text: printable, and the blanks, line ends and zero byte that may end
// one (the codec says which endings it takes).
bool printable(const Bytes& b) {
  for (uint8_t c : b) {
    if (c < 0x20 || c > 0x7e) {
      if (c != '\n' && c != '\r' && c != '\t' && c != 0) return false;
    }
  }
  // Empty input is not text; it goes on to the binary envelope checks instead.
  return !b.empty();
}

// ", N padding bytes checked" and what they show; meaning is what zero padding says of the
// envelope.
std::string padding_said(const peer::Opened& op, const std::string& meaning) {
  // Padding is the only evidence of the right key here, and a payload that is a multiple of 16
  // bytes, such as 32, leaves none. That is why this case gets a warning and not just a count of
  // 0.
  if (op.padding_checked == 0) {
    return ", 0 padding bytes checked (the payload fills its last block: it would open under any "
           "deployment, and damage inside it would go unseen)\n";
  }
  return ", " + std::to_string(op.padding_checked) + " padding bytes checked" +
         (op.padding_zero ? ", all zero" + meaning + "\n"
                          : ", not zero: damaged, or sealed under another deployment\n");
}

// Describes bytes as an AES envelope (header only unless the deployment's wrapping keys open it).
void describe_aes(const peer::Deployment& d, const Bytes& b, const std::string& indent,
                  std::string* out) {
  // Works from the outside in: the header, the range of payload sizes the total size allows,
  // whether the header agrees with that size, and only then the payload. Each step that fails adds
  // its reason to out and ends the description.
  peer::AesHeader h;
  std::string err;
  if (!peer::aes_header(b, &h, &err)) {
    *out += indent + "AES envelope: no (" + err + ")\n";
    return;
  }
  const size_t largest = peer::aes_envelope_size(peer::kMaxPayload);
  if (b.size() > largest) {
    *out += indent + "AES envelope: no (" + std::to_string(b.size()) +
            " bytes is more than the largest AES envelope, " + std::to_string(largest) + ")\n";
    return;
  }
  // 20 bytes of the envelope are not payload blocks. With 52 bytes there are 2 blocks, so the
  // payload has 17 to 32 bytes: one byte less would fit in 1 block. The sum needs at least one
  // block, or the lower bound would wrap.
  const size_t blocks = (b.size() - 20) / 16;
  *out += indent + "AES envelope: size fits a payload of " + std::to_string(16 * blocks - 15) +
          " to " + std::to_string(std::min<size_t>(16 * blocks, peer::kMaxPayload)) + " bytes\n";
  // The size must be exactly what the header's length leads to. In a 52-byte envelope a length of
  // 10 fails, as it lies outside 17 to 32.
  if (h.flag > 1 || peer::aes_envelope_size(h.length) != b.size()) {
    *out += indent + "  header: flag " + std::to_string(h.flag) + ", length " +
            std::to_string(h.length) + ": does not open\n";
    return;
  }
  peer::Opened op;
  // kAccept lets an envelope with nonzero padding through, so that padding_said can describe it
  // where kRefuse would give only a refusal.
  peer::aes_open(d, b, &op, &err, peer::Damaged::kAccept);
  *out += indent + "  opens: version " + std::to_string(op.version) + ", " +
          std::to_string(h.length) + " payload bytes" +
          padding_said(op, ": sealed under this deployment");
}

void describe_rsa(const peer::Deployment& d, const Bytes& b, std::string* out) {
  // The test for less than 128 comes first, so the subtraction cannot wrap and the 128-byte block
  // compared below is there. Sizes 128, 144 and 160 pass; 140 does not.
  if (b.size() < 128 || (b.size() != 128 && (b.size() - 32) % 16 != 0)) {
    *out += "RSA envelope: no (needs 128 bytes, or 32 plus a multiple of 16)\n";
    return;
  }
  const size_t largest = peer::rsa_envelope_size(peer::kMaxPayload);
  if (b.size() > largest) {
    *out += "RSA envelope: no (" + std::to_string(b.size()) +
            " bytes is more than the largest RSA envelope, " + std::to_string(largest) + ")\n";
    return;
  }
  // Up to 96 payload bytes fit in the smallest envelope; above that the size grows by 16. At 144
  // bytes the range is 144 - 47 = 97 to 144 - 32 = 112.
  if (b.size() == 128) {
    *out += "RSA envelope: size fits a payload of 1 to 96 bytes\n";
  } else {
    *out += "RSA envelope: size fits a payload of " + std::to_string(b.size() - 47) + " to " +
            std::to_string(std::min<size_t>(b.size() - 32, peer::kMaxPayload)) + " bytes\n";
  }
  peer::Opened op;
  std::string err;
  // What was sealed with the private key of rsa.open_modulus opens with the modulus alone, so this
  // direction can be shown in full. A failure is no error: the envelope may be meant for the other
  // direction, which is tested next.
  if (peer::rsa_open_public(d.open_modulus, b, &op, &err)) {
    *out += "  made for devices: opens with rsa.open_modulus, " +
            std::to_string(op.payload.size()) + " payload bytes" + padding_said(op, "");
    return;
  }
  // Comparing from the first byte orders big-endian numbers of equal length by value. An RSA
  // result is always below its modulus, so a block equal to or above rsa.seal_modulus was not made
  // with it. A lower block proves nothing, hence the "if" in the last message.
  if (!std::lexicographical_compare(b.begin(), b.begin() + 128, d.seal_modulus.begin(),
                                    d.seal_modulus.end())) {
    *out += "  not sealed for this deployment: the RSA block is not below rsa.seal_modulus\n";
    return;
  }
  *out +=
      "  if a device sealed it, it opens with the private key of rsa.seal_modulus "
      "(rsa open)\n";
}

}  // namespace

int cmd_inspect(const Options& o, const std::string&) {
  Failure f{};
  // inspect has no action word, so the second word is already the input and a third is one too
  // many.
  if (o.words.size() > 2) return report({kUsage, "too many arguments: " + o.words[2]});
  peer::Deployment d;
  if (!load(o, &d, &f)) return report(f);
  // The largest input that can be an envelope: the text of the largest AES envelope.
  const size_t cap = std::max(peer::text_envelope_size(peer::kMaxPayload) + kLineEnd,
                              peer::rsa_envelope_size(peer::kMaxPayload));
  return run_inputs(o, 1, cap, "envelope", [&](const Bytes& in, Outcome* r) {
    std::string& out = r->output;
    out = "size: " + std::to_string(in.size()) + " bytes\n";
    if (printable(in)) {
      const std::string text(in.begin(), in.end());
      Bytes decoded;
      std::string err;
      size_t symbols = 0;
      // The decode runs only if the symbols could be counted, and err holds the reason of
      // whichever step failed, for the line below.
      if (peer::text_length(text.data(), text.size(), &symbols, &err) &&
          peer::b64_decode(d, text, 0, &decoded, &err)) {
        out += "B64 text (" + std::to_string(symbols) + " symbols) of " +
               std::to_string(decoded.size()) + " bytes\n";
        out += "text envelope:\n";
        describe_aes(d, decoded, "  ", &out);
        // Input that decodes as B64 is described as a text envelope only. Printable input that
        // does not decode goes on, since the bytes of a binary envelope may happen to be
        // printable.
        return;
      }
      out += "B64 text: no (" + err + ")\n";
    }
    describe_aes(d, in, "", &out);
    describe_rsa(d, in, &out);
  });
}

}  // namespace tool
