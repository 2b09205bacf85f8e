// Writes the envelope vectors of the development deployment (tests/data/envelope_vectors.txt):
// AES and text envelopes of both versions, RSA envelopes of both directions, and envelopes every
// opener must refuse. Every envelope is made by the peer module (its own envelope code) or, for
// the direction only devices seal, laid out here and put through OpenSSL's raw RSA operation with
// fixed padding bytes; none comes from the library, whose tests read them. Each envelope is
// opened again by the peer before it is written, and the file is written whole or not at all.
//   talvex_envelope_vectors <output dir> <deploy/dev dir>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "peer/peer.h"
#include "support/rsa_openssl_util.h"
#include "support/test_bytes.h"

namespace {

using peer::Bytes;
using peer::Key16;
using talvex_test::HexOf;
using talvex_test::Load32;
using talvex_test::Store32;

const uint32_t kLengths[] = {1, 15, 16, 17, 96, 97, 100, 4096};

// Why the generator stops: one line, then exit status 1 (no file is left behind).
struct Failed {
  std::string why;
};

[[noreturn]] void fail(const std::string& why) { throw Failed{why}; }

std::string hex(const Bytes& b) { return HexOf(b.data(), b.size()); }
std::string hex(const Key16& k) { return HexOf(k.data(), k.size()); }

Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Key16 random_key(std::mt19937& rng) {
  Key16 k;
  for (auto& x : k) x = static_cast<uint8_t>(rng());
  return k;
}

// The RSA envelope a device seals for the holder of the sealing key, with the type 2 block's nine
// padding bytes given: length and copy, the session key mixed with the reverse CRC lanes, the
// payload encrypted under it, and the 116 bytes at offsets 12..127 in the block.
Bytes device_rsa_envelope(EVP_PKEY* seal_key, const Key16& session_key, const Bytes& payload,
                          const Bytes& padding) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  Bytes buf(peer::rsa_envelope_size(n), 0);
  Store32(&buf[0], n);
  Store32(&buf[12], n);
  std::copy(session_key.begin(), session_key.end(), buf.begin() + 16);
  std::copy(payload.begin(), payload.end(), buf.begin() + 32);
  const std::array<uint32_t, 4> lanes = peer::crc_lanes(payload.data(), n);
  for (int k = 0; k < 4; ++k) Store32(&buf[16 + 4 * k], Load32(&buf[16 + 4 * k]) ^ lanes[3 - k]);
  Key16 mixed;
  std::copy(buf.begin() + 16, buf.begin() + 32, mixed.begin());
  peer::aes_ecb_encrypt(mixed, buf.data() + 32, (n + 15) / 16 * 16);
  Bytes block(128, 0);
  block[1] = 2;
  std::copy(padding.begin(), padding.end(), block.begin() + 2);
  std::copy(buf.begin() + 12, buf.begin() + 128, block.begin() + 12);
  const Bytes rsa = rsa_test::raw_public(seal_key, block);
  if (rsa.size() != 128) fail("the RSA public operation failed");
  std::copy(rsa.begin(), rsa.end(), buf.begin());
  return buf;
}

// A 128-byte block of the given type: 0xFF padding up to the separator at sep (11 for the nine
// padding bytes of a real block), then the message, which fills the rest (127 - sep bytes).
Bytes block_of(uint8_t type, size_t sep, const Bytes& message) {
  if (message.size() != 127 - sep) fail("a message that does not fit its block");
  Bytes block(128, 0xFF);
  block[0] = 0;
  block[1] = type;
  block[sep] = 0;
  std::copy(message.begin(), message.end(), block.begin() + static_cast<long>(sep) + 1);
  return block;
}

// What the holder of the opening key makes of such a block: what devices open.
Bytes device_open_block(EVP_PKEY* open_key, uint8_t type, size_t sep, const Bytes& message) {
  const Bytes rsa = rsa_test::raw_private(open_key, block_of(type, sep, message));
  if (rsa.size() != 128) fail("the RSA private operation failed");
  return rsa;
}

void expect_opens(bool ok, const std::string& err, const peer::Opened& o, const Key16& key,
                  const Bytes& payload, const std::string& what) {
  if (!ok) fail(what + ": the peer does not open it: " + err);
  if (o.session_key != key || o.payload != payload) fail(what + ": the peer opens it to another");
}

struct Writer {
  std::string text;
  void row(const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) text += (i ? " " : "") + fields[i];
    text += "\n";
  }
};

void generate(const std::string& dev, Writer* w) {
  peer::Deployment dep;
  std::string err;
  if (!peer::load_deployment(dev + "/deployment.json", &dep, &err)) fail(err);
  rsa_test::Pkey seal_pem = rsa_test::load_key(dev, "seal-key.pem");
  rsa_test::Pkey open_pem = rsa_test::load_key(dev, "open-key.pem");
  if (!seal_pem || !open_pem) fail("cannot read " + dev + "/seal-key.pem and open-key.pem");
  peer::PrivateKey* seal_key =
      peer::load_private_key(dev + "/seal-key.pem", dep, peer::KeyRole::kSeal, &err);
  if (!seal_key) fail(err);
  peer::PrivateKey* open_key =
      peer::load_private_key(dev + "/open-key.pem", dep, peer::KeyRole::kOpen, &err);
  if (!open_key) {
    peer::free_private_key(seal_key);
    fail(err);
  }
  struct Keys {
    peer::PrivateKey *a, *b;
    ~Keys() {
      peer::free_private_key(a);
      peer::free_private_key(b);
    }
  } keys{seal_key, open_key};

  w->text +=
      "# Envelope vectors of the development deployment (deploy/dev): made by the peer module,\n"
      "# and for rsa_seal laid out by the generator and put through OpenSSL's RSA operation with\n"
      "# the padding given; none by the library. Regenerate on an x86-64 host: build the dev\n"
      "# preset, then run\n"
      "#   build/dev/tests/gen/talvex_envelope_vectors tests/data deploy/dev\n"
      "# aes V KEY PAYLOAD ENVELOPE: an AES envelope of version V (1 or 2) of PAYLOAD sealed\n"
      "#   under the session key KEY.\n"
      "# text V KEY PAYLOAD TEXT: the same as a text envelope; TEXT is sent as it is (no zero\n"
      "#   byte).\n"
      "# rsa_seal KEY PADDING PAYLOAD ENVELOPE: the RSA envelope a device seals for the holder of\n"
      "#   seal-key.pem, its type 2 block padded with the nine non-zero bytes PADDING.\n"
      "# rsa_open KEY PAYLOAD ENVELOPE: the RSA envelope the holder of open-key.pem seals for\n"
      "#   devices (type 1 block, nine 0xFF padding bytes).\n"
      "# refuse KIND NAME ENVELOPE: bytes (a TEXT for KIND text) that the openers of KIND (aes,\n"
      "#   text, rsa_open: devices' and the peer's; rsa_seal: the peer's) refuse; NAME says why.\n"
      "# Number bases: V is decimal; KEY, PADDING, PAYLOAD and ENVELOPE are hexadecimal, first\n"
      "# byte first; TEXT and NAME are text.\n";

  std::mt19937 rng(0x5eed3u);
  std::vector<Bytes> aes_v1;  // the version 1 envelope of each length, for the refusals
  std::vector<Bytes> rsa_dev;
  for (int version : {1, 2}) {
    for (uint32_t n : kLengths) {
      const Key16 key = random_key(rng);
      const Bytes payload = random_bytes(rng, n);
      Bytes env;
      if (!peer::aes_seal(dep, version, key, payload, &env, &err)) fail(err);
      peer::Opened o;
      const bool ok = peer::aes_open(dep, env, &o, &err);
      expect_opens(ok && o.version == version, err, o, key, payload, "aes " + std::to_string(n));
      w->row({"aes", std::to_string(version), hex(key), hex(payload), hex(env)});
      if (version == 1) aes_v1.push_back(env);
    }
  }
  for (int version : {1, 2}) {
    for (uint32_t n : kLengths) {
      const Key16 key = random_key(rng);
      const Bytes payload = random_bytes(rng, n);
      std::string text;
      if (!peer::text_seal(dep, version, key, payload, &text, &err)) fail(err);
      peer::Opened o;
      const bool ok = peer::text_open(dep, text, &o, &err);
      expect_opens(ok && o.version == version, err, o, key, payload, "text " + std::to_string(n));
      w->row({"text", std::to_string(version), hex(key), hex(payload), text});
    }
  }
  for (uint32_t n : kLengths) {
    const Key16 key = random_key(rng);
    const Bytes payload = random_bytes(rng, n);
    Bytes padding(9);
    for (auto& x : padding) x = static_cast<uint8_t>(1 + rng() % 255);
    const Bytes env = device_rsa_envelope(seal_pem.get(), key, payload, padding);
    peer::Opened o;
    const bool ok = peer::rsa_open(*seal_key, env, &o, &err);
    expect_opens(ok, err, o, key, payload, "rsa_seal " + std::to_string(n));
    w->row({"rsa_seal", hex(key), hex(padding), hex(payload), hex(env)});
  }
  for (uint32_t n : kLengths) {
    const Key16 key = random_key(rng);
    const Bytes payload = random_bytes(rng, n);
    Bytes env;
    if (!peer::rsa_seal(*open_key, key, payload, &env, &err)) fail(err);
    peer::Opened o;
    const bool ok = peer::rsa_open_public(dep.open_modulus, env, &o, &err);
    expect_opens(ok, err, o, key, payload, "rsa_open " + std::to_string(n));
    w->row({"rsa_open", hex(key), hex(payload), hex(env)});
    rsa_dev.push_back(env);
  }

  // Refusals. An AES header whose unmasked word is `word`: the key block's words XORed in.
  auto with_word = [](Bytes env, uint32_t word) {
    Store32(&env[0],
            word ^ Load32(&env[4]) ^ Load32(&env[8]) ^ Load32(&env[12]) ^ Load32(&env[16]));
    return env;
  };
  const Bytes& one_block = aes_v1[0];   // 1 payload byte, 36 bytes
  const Bytes& two_blocks = aes_v1[3];  // 17 payload bytes, 52 bytes
  struct Refusal {
    std::string kind, name;
    Bytes bytes;
  };
  std::vector<Refusal> refusals = {
      {"aes", "length-0-at-36", with_word(one_block, 0)},
      {"aes", "length-0-version-2-at-36", with_word(one_block, 0x01000000)},
      {"aes", "length-17-at-36", with_word(one_block, 17)},
      {"aes", "length-16-at-52", with_word(two_blocks, 16)},
      {"aes", "length-16777215-at-36", with_word(one_block, 0xFFFFFF)},
      {"aes", "flag-2", with_word(one_block, 0x02000001)},
      {"aes", "flag-255", with_word(one_block, 0xFF000001)},
      {"aes", "size-35", Bytes(one_block.begin(), one_block.end() - 1)},
      {"aes", "size-37",
       [&] {
         Bytes b = one_block;
         b.push_back(0);
         return b;
       }()},
      {"aes", "header-only-20", Bytes(one_block.begin(), one_block.begin() + 20)},
  };
  // Text of the refused AES envelopes, and texts that decode to too little or not at all.
  std::vector<Refusal> texts;
  auto text_of = [&](const Bytes& b) {
    std::string t;
    if (!peer::b64_encode(dep, b, 0, &t, &err)) fail(err);
    return t;
  };
  auto text_row = [&](const std::string& name, const std::string& t) {
    texts.push_back({"text", name, Bytes(t.begin(), t.end())});
  };
  for (const Refusal& r : refusals) {
    if (r.name == "length-0-at-36" || r.name == "length-17-at-36" || r.name == "flag-2") {
      text_row(r.name, text_of(r.bytes));
    }
  }
  text_row("decodes-to-35", text_of(Bytes(one_block.begin(), one_block.end() - 1)));
  text_row("decodes-to-20", text_of(Bytes(one_block.begin(), one_block.begin() + 20)));
  {
    const std::string good = text_of(one_block);
    text_row("no-marker", good.substr(0, good.size() - 1));
    std::string bad = good;
    bad[5] = '!';
    text_row("symbol-not-in-alphabet", bad);
  }
  // RSA blocks made with the opening key, which devices must refuse: the message's length word
  // is its first 4 bytes; a message fills the block behind its separator.
  auto message_with_length = [&](uint32_t n, size_t sep = 11) {
    Bytes m = random_bytes(rng, 127 - sep);
    Store32(&m[0], n);
    return m;
  };
  const Bytes& rsa_one = rsa_dev[0];  // 1 payload byte, 128 bytes
  refusals.push_back({"rsa_open", "length-0-at-128",
                      device_open_block(open_pem.get(), 1, 11, message_with_length(0))});
  refusals.push_back({"rsa_open", "length-97-at-128",
                      device_open_block(open_pem.get(), 1, 11, message_with_length(97))});
  refusals.push_back({"rsa_open", "padding-10",
                      device_open_block(open_pem.get(), 1, 12, message_with_length(1, 12))});
  refusals.push_back({"rsa_open", "padding-8",
                      device_open_block(open_pem.get(), 1, 10, message_with_length(1, 10))});
  refusals.push_back(
      {"rsa_open", "type-2", device_open_block(open_pem.get(), 2, 11, message_with_length(1))});
  refusals.push_back({"rsa_open", "size-127", Bytes(rsa_one.begin(), rsa_one.end() - 1)});
  refusals.push_back({"rsa_open", "size-129", [&] {
                        Bytes b = rsa_one;
                        b.push_back(0);
                        return b;
                      }()});
  // What the peer's opener must refuse of what claims to come from a device.
  auto device_block = [&](uint8_t type, size_t sep, uint32_t n) {
    Bytes block = block_of(type, sep, message_with_length(n, sep));
    for (size_t i = 2; i < sep; ++i) block[i] = static_cast<uint8_t>(1 + rng() % 255);
    const Bytes rsa = rsa_test::raw_public(seal_pem.get(), block);
    if (rsa.size() != 128) fail("the RSA public operation failed");
    return rsa;
  };
  refusals.push_back({"rsa_seal", "length-0-at-128", device_block(2, 11, 0)});
  refusals.push_back({"rsa_seal", "length-97-at-128", device_block(2, 11, 97)});
  refusals.push_back({"rsa_seal", "padding-10", device_block(2, 12, 1)});
  refusals.push_back({"rsa_seal", "type-1", device_block(1, 11, 1)});
  refusals.insert(refusals.end(), texts.begin(), texts.end());

  for (const Refusal& r : refusals) {
    peer::Opened o;
    bool opened = false;
    const std::string text(r.bytes.begin(), r.bytes.end());
    if (r.kind == "aes") opened = peer::aes_open(dep, r.bytes, &o, &err);
    if (r.kind == "text") opened = peer::text_open(dep, text, &o, &err);
    if (r.kind == "rsa_open") opened = peer::rsa_open_public(dep.open_modulus, r.bytes, &o, &err);
    if (r.kind == "rsa_seal") opened = peer::rsa_open(*seal_key, r.bytes, &o, &err);
    if (opened) fail("refuse " + r.kind + " " + r.name + ": the peer opens it");
    w->row({"refuse", r.kind, r.name, r.kind == "text" ? text : hex(r.bytes)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <output dir> <deploy/dev dir>\n", argv[0]);
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/envelope_vectors.txt";
  Writer w;
  try {
    generate(argv[2], &w);
  } catch (const Failed& f) {
    fprintf(stderr, "%s: %s; nothing written\n", argv[0], f.why.c_str());
    return 1;
  }
  // Written beside the target and renamed over it: a reader sees the old file or the new one.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << w.text;
    out.close();
    if (!out) {
      fprintf(stderr, "%s: cannot write %s\n", argv[0], temp.c_str());
      remove(temp.c_str());
      return 1;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "%s: cannot rename %s to %s\n", argv[0], temp.c_str(), path.c_str());
    remove(temp.c_str());
    return 1;
  }
  return 0;
}
