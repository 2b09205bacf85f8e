// The AES envelope: lengthWord (offset 0), keyBlock (4..19), payload (20..S-1), all worked on in
// place. The payload key is the session key with the payload's four CRC lanes XORed in; the
// header carries that key wrapped under a fixed per-version key and the length masked with the
// wrapped key words.
#include "aes/aes_internal.h"
#include "common/bytes.h"
#include "crc/crc.h"
#include "envelope/envelope.h"
#include "envelope/wrap_keys.h"

namespace {

using talvex::load32le;
using talvex::store32le;

// Size of the smallest envelope: the 20-byte header and one payload block.
constexpr uint32_t kMinEnvelope = 36;
constexpr uint32_t kHeader = 20;
constexpr uint32_t kVersion2Flag = 0x01000000u;

// The wrapping keys' round keys, expanded by the compiler from the deployment's constants (the
// key of each version is fixed by the deployment): a seal or an open expands only its payload key.
constexpr talvex::AesRoundKeys kWrapV1 = talvex::wrap_round_keys_v1();
constexpr talvex::AesRoundKeys kWrapV2 = talvex::wrap_round_keys_v2();

// GA09 for a context already checked: the envelope size of an n-byte payload, or -1 when n is
// outside 1..16,777,215.
inline int32_t envelope_size(uint32_t n) {
  if (n - 1u > 0xFFFFFEu) return -1;
  return static_cast<int32_t>(((n + 15u) & ~15u) + kHeader);
}

// GA61, inlined into the sealers and the opener: XORs the payload's four CRC lanes into the
// keyBlock words.
inline void mix_payload_crc(const CipherContext* ctx, uint8_t* buf) {
  uint32_t lanes[4];
  GE02(buf + kHeader, load32le(buf), lanes, ctx->crcTable);
  for (unsigned k = 0; k < 4; ++k) {
    uint8_t* w = buf + 4 + 4 * k;
    store32le(w, load32le(w) ^ lanes[k]);
  }
  talvex::wipe(lanes, sizeof lanes);
}

// XOR of the four keyBlock words at offsets 4, 8, 12 and 16.
uint32_t key_words_xor(const uint8_t* buf) {
  return load32le(buf + 4) ^ load32le(buf + 8) ^ load32le(buf + 12) ^ load32le(buf + 16);
}

// Checks shared by both sealers, in order: context, tables, alignment, size. buf must hold size
// bytes. On 0, lengthWord holds n and size is its envelope size.
int32_t seal_checks(CipherContext* ctx, const uint8_t* buf, uint32_t size) {
  if (ctx == nullptr) return -1;
  if (GA60(ctx) != 0) return -1;
  if (!talvex::aligned4(buf)) return -1;
  // The header is only read once the buffer is known to hold one.
  if (size < kMinEnvelope) return -1;
  const int32_t s = envelope_size(load32le(buf));
  if (s < 0 || static_cast<uint32_t>(s) != size) return -1;
  return 0;
}

// Clears slots 0 to 10 of both round-key areas, all that GB08 writes (slots 11 to 14 are never
// written): slot 0 holds the last key used, verbatim.
void wipe_round_keys(AesContext* aes) {
  talvex::wipe(aes->encRoundKeys, 11 * 16);
  talvex::wipe(aes->decRoundKeys, 11 * 16);
}

// CRC mix and payload encryption: the seal steps before the key is wrapped.
void seal_payload(CipherContext* ctx, uint8_t* buf) {
  mix_payload_crc(ctx, buf);
  GB02(ctx->aesContext, buf + kHeader, load32le(buf), buf + 4);
}

}  // namespace

int32_t GA09(const CipherContext* ctx, uint32_t n) {
  if (ctx == nullptr) return -1;
  return envelope_size(n);
}

int32_t GA60(CipherContext* ctx) {
  if (ctx->crcTable == nullptr) {
    uint32_t* table = static_cast<uint32_t*>(GA67(256u * 4u));
    if (table != nullptr) {
      ctx->crcTable = table;
      GE01(table);
    }
  }
  if (ctx->aesContext == nullptr) {
    AesContext* aes = static_cast<AesContext*>(GA67(static_cast<uint32_t>(sizeof(AesContext))));
    if (aes != nullptr) {
      ctx->aesContext = aes;
      GB01(aes);
    }
  }
  return (ctx->crcTable != nullptr && ctx->aesContext != nullptr) ? 0 : -1;
}

void GA61(CipherContext* ctx, uint8_t* buf) { mix_payload_crc(ctx, buf); }

int32_t GA10(CipherContext* ctx, uint8_t* buf, uint32_t size) {
  if (seal_checks(ctx, buf, size) != 0) return -1;
  seal_payload(ctx, buf);
  talvex::aes_encrypt_expanded(ctx->aesContext, kWrapV1.enc, buf + 4, 1);
  wipe_round_keys(ctx->aesContext);
  store32le(buf, load32le(buf) ^ key_words_xor(buf));
  return 0;
}

int32_t GA11(CipherContext* ctx, uint8_t* buf, uint32_t size) {
  if (seal_checks(ctx, buf, size) != 0) return -1;
  seal_payload(ctx, buf);
  talvex::aes_encrypt_expanded(ctx->aesContext, kWrapV2.enc, buf + 4, 1);
  wipe_round_keys(ctx->aesContext);
  store32le(buf, (load32le(buf) | kVersion2Flag) ^ key_words_xor(buf));
  return 0;
}

int32_t GA12(CipherContext* ctx, uint8_t* buf, uint32_t size) {
  if (ctx == nullptr) return -1;
  if (GA60(ctx) != 0) return -1;
  if (!talvex::aligned4(buf)) return -1;
  // The five header words are only read once the buffer is known to hold them.
  if (size < kMinEnvelope) return -1;
  const uint32_t x = load32le(buf) ^ key_words_xor(buf);
  const uint32_t n = x & 0x00FFFFFFu;
  const uint32_t flag = x >> 24;
  const int32_t s = envelope_size(n);
  if (s < 0 || static_cast<uint32_t>(s) != size) return -1;
  if (flag != 0) return -1;
  talvex::aes_decrypt_expanded(ctx->aesContext, kWrapV1.dec, buf + 4, 1);
  GB03(ctx->aesContext, buf + kHeader, n, buf + 4);
  wipe_round_keys(ctx->aesContext);
  store32le(buf, n);
  mix_payload_crc(ctx, buf);
  return 0;
}
