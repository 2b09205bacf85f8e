// The peer's side of the device protocol: an implementation of every envelope format, the
// B64 text and the deployment file of its own (standard library, libcrypto), on the library's
// block cipher and four-lane CRC (src/aes, src/crc), the only code the two sides share.
// It opens what a device seals, seals what a device opens, and also does the device's half of
// each exchange so that either side can be checked against the other.
//
// Every function that takes outside bytes validates their structure, reads nothing past them and
// reports a refusal as false with one line of explanation in *error; nothing here aborts.
#ifndef TALVEX_PEER_PEER_H
#define TALVEX_PEER_PEER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;
using Key16 = std::array<uint8_t, 16>;
using Modulus = std::array<uint8_t, 128>;

// Largest payload any envelope carries.
constexpr uint32_t kMaxPayload = 0xFFFFFF;

// ---- Deployment ----

// The values a deployment shares between the devices and the peer.
struct Deployment {
  uint32_t v1_multiplier = 0;  // 16 bits
  uint32_t v1_offset = 0;      // 8 bits
  uint32_t v2_multiplier = 0;  // 16 bits
  uint32_t v2_start = 0;       // 8 bits
  uint32_t v2_step = 0;        // 8 bits
  std::string alphabet;        // 64 distinct symbols of A-Z a-z 0-9 - _
  uint32_t scramble = 0;       // 32 bits
  Modulus seal_modulus{};      // devices seal for the holder of this key pair
  Modulus open_modulus{};      // devices open what the holder of this key pair made
};

// The largest deployment text taken, as at configure.
constexpr size_t kMaxDeploymentBytes = 4096;

// Parses deployment JSON text: strict JSON (no zero byte, byte-order mark or anything after the
// object), at most kMaxDeploymentBytes, nested two levels deep, each member once. `name` is used in
// messages ("deployment NAME: field: ...").
bool parse_deployment(const std::string& json, const std::string& name, Deployment* out,
                      std::string* error);
// Reads and parses the deployment file at path.
bool load_deployment(const std::string& path, Deployment* out, std::string* error);
// The deployment as JSON text, in the layout of the development deployment file.
std::string deployment_json(const Deployment& d);
// A new deployment: a random alphabet order and constants, two new RSA-1024 key pairs with
// exponent 65537, and their private keys as unencrypted PEM (secret: the caller wipes them).
bool new_deployment(Deployment* out, std::string* seal_pem, std::string* open_pem,
                    std::string* error);
// The nine FIELD=VALUE lines that name the deployment's values, and the first 16 hexadecimal
// digits of their SHA-256: the same fingerprint configure prints for the file. False only if
// the digest fails.
std::string deployment_canonical_text(const Deployment& d);
bool deployment_fingerprint(const Deployment& d, std::string* fingerprint);

// ---- Primitives ----

// The envelopes' block cipher (row-wise AES-128) and four-lane CRC are the library's own
// primitives, with their instruction paths; any number of threads may call these at once.
// Row-placement ECB over data, whose size must be a multiple of 16.
void aes_ecb_encrypt(const Key16& key, uint8_t* data, size_t size);
void aes_ecb_decrypt(const Key16& key, uint8_t* data, size_t size);
// The same from in to out (equal, or not overlapping).
void aes_ecb_decrypt(const Key16& key, const uint8_t* in, uint8_t* out, size_t size);

// Four CRC-32 lanes: lane k over bytes k, k + 4, k + 8, ...; a lane without bytes is 0. size is
// below 2^32 (every envelope's is).
std::array<uint32_t, 4> crc_lanes(const uint8_t* data, size_t size);

// The 16-byte wrapping keys of AES envelope versions 1 and 2.
Key16 wrap_key_v1(const Deployment& d);
Key16 wrap_key_v2(const Deployment& d);

// ---- B64 text ----

// Size of the text of n bytes, without the terminating zero byte: 4 * ceil(n / 3) + 1.
size_t b64_text_size(size_t n);
// The text (symbols and marker, no zero byte) of data, which must not be empty.
bool b64_encode(const Deployment& d, const Bytes& data, uint32_t variant, std::string* text,
                std::string* error);
// What may follow a B64 text, the codec's and a text envelope's alike: nothing, one line end
// ("\n" or "\r\n") or one zero byte. Sets *length to the size of the text without it. Any other
// run of line ends, zero bytes, spaces or tabs at the end is refused, and the message names it.
// b64_decode and text_open apply it themselves: callers pass the text as they read it.
bool text_length(const char* text, size_t size, size_t* length, std::string* error);
// Decodes text: groups of four alphabet symbols, then the marker "A", "B" or "C", with the ending
// text_length allows. Anything else is refused.
bool b64_decode(const Deployment& d, const std::string& text, uint32_t variant, Bytes* data,
                std::string* error);

// ---- AES envelope and text envelope ----

// Envelope sizes for n payload bytes, or 0 when n is outside 1..kMaxPayload.
size_t aes_envelope_size(size_t n);
size_t text_envelope_size(size_t n);  // without the zero byte
size_t rsa_envelope_size(size_t n);

// What an opened envelope holds.
struct Opened {
  int version = 0;      // 1 or 2 for AES and text envelopes; 0 for RSA
  Key16 session_key{};  // the sender's session key
  Bytes payload;
  // How many padding bytes the opener checked: those after the payload in its last block (AES
  // and text envelopes; none when the payload fills the block), or the zero bytes of the payload
  // region after the payload (RSA envelopes). padding_zero says whether they all decrypted to
  // zero; with none checked it is true and says nothing.
  size_t padding_checked = 0;
  bool padding_zero = true;
};

// The openers check what they can: sizes, the version flag, that the length word fits the
// envelope, the RSA block's type. An envelope that passes but whose padding bytes (those after
// the payload in its last block) do not decrypt to zero is damaged or was sealed under another
// deployment or for another key: refused by default; with kAccept it is returned with
// padding_zero false. A length word that does not fit is refused either way.
enum class Damaged { kRefuse, kAccept };

// Seals payload under session_key as an AES envelope of version 1 or 2.
bool aes_seal(const Deployment& d, int version, const Key16& session_key, const Bytes& payload,
              Bytes* envelope, std::string* error);
// Opens an AES envelope of either version.
bool aes_open(const Deployment& d, const Bytes& envelope, Opened* out, std::string* error,
              Damaged damaged = Damaged::kRefuse);
// The block cipher's work area with a fixed key expanded in it, as bytes, so that this header
// needs none of the library's (its size is checked where it is made).
struct FixedKeyArea {
  alignas(16) unsigned char bytes[3056];
};
// The wrapping keys of both versions, for a caller that opens many envelopes under one
// deployment and derives them once (secret: the caller wipes them), and a work area with each
// expanded (expanded[0] for version 1), made once and then only read, by any number of threads
// at once.
struct WrapKeys {
  Key16 v1{}, v2{};
  FixedKeyArea expanded[2]{};
};
// Fills *out for d.
void wrap_keys(const Deployment& d, WrapKeys* out);
// The same over size bytes at envelope, the payload written to payload, which holds at least
// the length aes_header() gives; out->payload is left empty. Nothing past the payload's length
// is written, and on a refusal whatever was written there is cleared. wraps, when given, are
// wrap_keys(d).
bool aes_open_into(const Deployment& d, const uint8_t* envelope, size_t size, uint8_t* payload,
                   Opened* out, std::string* error, Damaged damaged = Damaged::kRefuse,
                   const WrapKeys* wraps = nullptr);

// The same as B64 text with variant 0.
bool text_seal(const Deployment& d, int version, const Key16& session_key, const Bytes& payload,
               std::string* text, std::string* error);
bool text_open(const Deployment& d, const std::string& text, Opened* out, std::string* error,
               Damaged damaged = Damaged::kRefuse);

// Just the header of an AES envelope: the unmasked length and version flag. No key needed.
struct AesHeader {
  uint32_t length = 0;  // low 24 bits of the unmasked length word
  uint32_t flag = 0;    // its top byte
};
bool aes_header(const uint8_t* envelope, size_t size, AesHeader* out, std::string* error);
inline bool aes_header(const Bytes& envelope, AesHeader* out, std::string* error) {
  return aes_header(envelope.data(), envelope.size(), out, error);
}

// ---- RSA envelope ----

// The largest PEM text of a private key taken.
constexpr size_t kMaxKeyBytes = 16 * 1024;

// A private key read from a PEM file, checked against one modulus of the deployment.
struct PrivateKey;
void free_private_key(PrivateKey* key);
// Which modulus of the deployment a private key belongs to.
enum class KeyRole { kSeal, kOpen };
// Reads the unencrypted PEM private key at path and refuses unless it is an RSA key with
// exponent 65537 whose modulus is the deployment's modulus for role. Null on refusal.
// Every part of the key is checked against the others (a key damaged in d or its CRT parts is
// refused). The file is read up to 16 KiB; a larger one is refused.
PrivateKey* load_private_key(const std::string& path, const Deployment& d, KeyRole role,
                             std::string* error);
// The same from PEM text in memory; `name` is used in messages ("key NAME: ...").
PrivateKey* parse_private_key(const std::string& pem, const std::string& name, const Deployment& d,
                              KeyRole role, std::string* error);

// The peer's two jobs: open an envelope that a device sealed for the sealing key pair (type 2
// block, decrypted with its private key), and seal one that devices open (type 1 block with
// nine 0xFF padding bytes, made with the private key of the opening key pair).
// Every refusal past the size checks gives one message, whatever the decrypted block held, and
// past the RSA operation every envelope of one size gets the same work until the verdict: no
// branch and no memory address depends on the decrypted block (a refused 16 MiB envelope stays
// cheap: only the block that holds its padding is decrypted before the verdict).
bool rsa_open(const PrivateKey& seal_key, const Bytes& envelope, Opened* out, std::string* error,
              Damaged damaged = Damaged::kRefuse);
bool rsa_seal(const PrivateKey& open_key, const Key16& session_key, const Bytes& payload,
              Bytes* envelope, std::string* error);

// The devices' two jobs, with the public moduli only: seal for the sealing modulus (random
// non-zero type 2 padding), and open what the opening key pair made.
bool rsa_seal_public(const Modulus& seal_modulus, const Key16& session_key, const Bytes& payload,
                     Bytes* envelope, std::string* error);
bool rsa_open_public(const Modulus& open_modulus, const Bytes& envelope, Opened* out,
                     std::string* error, Damaged damaged = Damaged::kRefuse);

// ---- Helpers ----

// Cryptographically secure random bytes; false when the generator fails.
bool random_bytes(uint8_t* out, size_t n);
std::string to_hex(const uint8_t* data, size_t n);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
// Parses hex digits, ignoring white space; false on any other character or an odd count.
bool from_hex(const std::string& text, Bytes* out);

}  // namespace peer

#endif
