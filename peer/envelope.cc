// AES envelope and text envelope.
//
// AES envelope of n payload bytes: a 20-byte header (masked length word, wrapped key) and the
// payload, zero-padded to whole blocks and encrypted in ECB mode under the session key XORed
// with the payload's CRC lanes. The key is wrapped under the version's fixed key; the length
// word carries n, the version flag in its top byte, XORed with the four wrapped-key words.
#include <algorithm>

#include "peer/cipher.h"
#include "peer/internal.h"
#include "peer/peer.h"

namespace peer {
namespace {

using detail::fail;
using detail::load_le;
using detail::store_le;
using detail::wipe;

// 4 bytes of masked length word, then 16 bytes of wrapped key; the payload blocks start at offset
// 20.
constexpr size_t kHeader = 20;

// Rounds up to whole 16-byte blocks: 1 and 16 give 16, 17 gives 32.
size_t blocks_of(size_t n) { return (n + 15) / 16 * 16; }

// XORs lane k into key word k (the CRC mix; its own inverse).
void mix(Key16* key, const std::array<uint32_t, 4>& lanes) {
  for (int k = 0; k < 4; ++k) {
    store_le(key->data() + 4 * k, load_le(key->data() + 4 * k) ^ lanes[k]);
  }
}

// XOR of the four little-endian words of the wrapped key. It masks the length word in aes_seal
// and, applied again, unmasks it in aes_header.
uint32_t key_words(const uint8_t* p) {
  return load_le(p) ^ load_le(p + 4) ^ load_le(p + 8) ^ load_le(p + 12);
}

// Collects the bytes with OR, so the whole range is read whatever it holds.
bool all_zero(const uint8_t* p, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

}  // namespace

// 0 stands for "no envelope", and callers test for it. A payload of 17 bytes takes two blocks and
// the header, 52 bytes.
size_t aes_envelope_size(size_t n) {
  return n >= 1 && n <= kMaxPayload ? blocks_of(n) + kHeader : 0;
}

size_t text_envelope_size(size_t n) {
  const size_t s = aes_envelope_size(n);
  return s ? b64_text_size(s) : 0;
}

// The payload key depends on the payload's CRC lanes, so the lanes are taken from the plain bytes
// before encryption. The version affects the header alone: which key wraps, and the flag.
bool aes_seal(const Deployment& d, int version, const Key16& session_key, const Bytes& payload,
              Bytes* envelope, std::string* error) {
  if (version != 1 && version != 2) return fail(error, "version must be 1 or 2");
  const size_t n = payload.size();
  const size_t size = aes_envelope_size(n);
  if (size == 0) {
    return fail(error, "a payload of " + std::to_string(n) +
                           " bytes has no envelope (1 to 16777215 bytes)");
  }
  // Zero-filled, so what the payload leaves free in its last block is already the padding that
  // aes_open_into checks for.
  Bytes e(size, 0);
  std::copy(payload.begin(), payload.end(), e.begin() + kHeader);
  Key16 mixed = session_key;
  mix(&mixed, crc_lanes(payload.data(), n));
  detail::Cipher cipher;
  cipher.encrypt(mixed, e.data() + kHeader, size - kHeader);
  Key16 wrap = version == 1 ? wrap_key_v1(d) : wrap_key_v2(d);
  std::copy(mixed.begin(), mixed.end(), e.begin() + 4);
  // The key is wrapped in place first, because the length word below is masked with the wrapped
  // bytes.
  cipher.encrypt(wrap, e.data() + 4, 16);
  // The size check keeps n within 24 bits, so the flag at bit 24 cannot collide with it: 5 bytes
  // under version 2 give 0x01000005 before masking.
  const uint32_t flag = version == 2 ? 0x01000000u : 0;
  store_le(e.data(), (static_cast<uint32_t>(n) | flag) ^ key_words(e.data() + 4));
  wipe(mixed.data(), mixed.size());
  wipe(wrap.data(), wrap.size());
  *envelope = std::move(e);
  return true;
}

// Unmasks the header without a deployment or key. It checks the envelope's size alone; whether
// length and flag make sense is left to aes_open_into.
bool aes_header(const uint8_t* e, size_t size, AesHeader* out, std::string* error) {
  if (size < kHeader + 16) {
    return fail(error,
                "too short for an AES envelope: " + std::to_string(size) + " bytes (at least 36)");
  }
  if ((size - kHeader) % 16 != 0) {
    return fail(error, "not an AES envelope: " + std::to_string(size) +
                           " bytes is not 20 plus a multiple of 16");
  }
  const uint32_t x = load_le(e) ^ key_words(e + 4);
  out->length = x & 0xFFFFFF;
  out->flag = x >> 24;
  return true;
}

void wrap_keys(const Deployment& d, WrapKeys* out) {
  out->v1 = wrap_key_v1(d);
  out->v2 = wrap_key_v2(d);
  detail::expand_fixed(out->v1, &out->expanded[0]);
  detail::expand_fixed(out->v2, &out->expanded[1]);
}

// The pieces an opening decrypts and runs the CRC over in turn: small enough to stay in the
// second-level cache between the two.
constexpr size_t kOpenPiece = 64 * 1024;

bool aes_open_into(const Deployment& d, const uint8_t* e, size_t size, uint8_t* payload,
                   Opened* out, std::string* error, Damaged damaged, const WrapKeys* wraps) {
  AesHeader h;
  if (!aes_header(e, size, &h, error)) return false;
  if (h.flag > 1) {
    return fail(error, "does not open: unknown version flag " + std::to_string(h.flag) +
                           " (damaged, or not an AES envelope)");
  }
  if (aes_envelope_size(h.length) != size) {
    return fail(error, "does not open: the header gives " + std::to_string(h.length) +
                           " payload bytes, which do not fit a " + std::to_string(size) +
                           "-byte envelope (damaged, or not an AES envelope)");
  }
  const int version = h.flag == 1 ? 2 : 1;
  // Given the wrapping keys, their round keys are expanded already.
  Key16 wrap{};
  Key16 mixed;
  detail::Cipher cipher;
  if (wraps) {
    detail::decrypt_fixed(wraps->expanded[version - 1], e + 4, mixed.data(), 16);
  } else {
    wrap = version == 1 ? wrap_key_v1(d) : wrap_key_v2(d);
    cipher.decrypt(wrap, e + 4, mixed.data(), 16);
  }
  // Whole payload blocks straight into the caller's buffer; the last block, with the padding,
  // through a block of our own; the session key expanded once. A payload of more than one piece
  // is decrypted a piece at a time, each piece's CRC lanes run while it is in the cache; a
  // shorter one has its lanes from one call of GE02, which keeps them in registers.
  const size_t whole = h.length / 16 * 16, tail = h.length - whole;
  const bool pieces = whole > kOpenPiece;
  detail::CrcPieces crc;
  for (size_t off = 0; off < whole; off += kOpenPiece) {
    const size_t n = std::min(kOpenPiece, whole - off);
    if (off == 0) {
      cipher.decrypt(mixed, e + kHeader, payload, n);
    } else {
      cipher.decrypt_more(e + kHeader + off, payload + off, n);
    }
    if (pieces) crc.add(payload + off, n);
  }
  uint8_t last[16] = {0};
  bool padding_zero = true;
  if (tail) {
    if (whole > 0) {
      cipher.decrypt_more(e + kHeader + whole, last, 16);
    } else {
      cipher.decrypt(mixed, e + kHeader, last, 16);
    }
    std::copy(last, last + tail, payload + whole);
    if (pieces) crc.add(payload + whole, tail);
    padding_zero = all_zero(last + tail, 16 - tail);
    wipe(last, sizeof last);
  }
  if (!padding_zero && damaged == Damaged::kRefuse) {
    wipe(payload, h.length);
    wipe(mixed.data(), mixed.size());
    wipe(wrap.data(), wrap.size());
    return fail(error,
                "does not open under this deployment: the bytes after the payload are "
                "not zero (damaged, or sealed under another deployment)");
  }
  out->version = version;
  out->padding_checked = tail ? 16 - tail : 0;
  out->padding_zero = padding_zero;
  out->payload.clear();
  out->session_key = mixed;
  mix(&out->session_key, pieces ? crc.lanes() : crc_lanes(payload, h.length));
  wipe(mixed.data(), mixed.size());
  wipe(wrap.data(), wrap.size());
  return true;
}

bool aes_open(const Deployment& d, const Bytes& e, Opened* out, std::string* error,
              Damaged damaged) {
  AesHeader h;
  if (!aes_header(e, &h, error)) return false;
  // A length past the envelope is refused by aes_open_into before it writes anything.
  Bytes payload(aes_envelope_size(h.length) == e.size() ? h.length : 0);
  Opened o;
  if (!aes_open_into(d, e.data(), e.size(), payload.data(), &o, error, damaged)) return false;
  // aes_open_into leaves Opened::payload empty, since the bytes went to the buffer it was given;
  // they are attached here.
  o.payload = std::move(payload);
  *out = std::move(o);
  return true;
}

bool text_seal(const Deployment& d, int version, const Key16& session_key, const Bytes& payload,
               std::string* text, std::string* error) {
  Bytes e;
  if (!aes_seal(d, version, session_key, payload, &e, error)) return false;
  return b64_encode(d, e, 0, text, error);
}

bool text_open(const Deployment& d, const std::string& text, Opened* out, std::string* error,
               Damaged damaged) {
  Bytes e;
  if (!b64_decode(d, text, 0, &e, error)) return false;
  // Checked ahead of aes_open so that the message speaks of the text and its decoded size.
  if (e.size() < kHeader + 16) {
    return fail(error, "not a text envelope: the text decodes to " + std::to_string(e.size()) +
                           " bytes, fewer than the 36 of the smallest AES envelope");
  }
  return aes_open(d, e, out, error, damaged);
}

}  // namespace peer
