// The RSA envelope: lengthWord (offset 0), lengthCopy (12), keyBlock (16..31), payload (32..).
// Sealing CRC-mixes the session key (lanes in reverse order), encrypts the payload under it and
// encrypts the 116 bytes at offsets 12..127 (length, mixed key, first 96 payload bytes) as one
// type 2 RSA block over offsets 0..127. Opening recovers that message from a type 1 block made
// with the private key of the opening modulus and decrypts the payload in place.
#include "common/bytes.h"
#include "common/random.h"
#include "crc/crc.h"
#include "envelope/envelope.h"
#include "envelope/envelope_internal.h"
#include "rsa/rsa.h"
#include "talvex_deployment.h"

namespace {

using talvex::load32le;
using talvex::store32le;

constexpr uint32_t kRsaBlock = 128;
constexpr uint32_t kHeader = 32;
constexpr uint32_t kMessageOffset = 12;
constexpr uint32_t kMessageBytes = kRsaBlock - kMessageOffset;  // 116
constexpr uint32_t kKeyOffset = 16;

const uint8_t kSealModulus[kRsaBlock] = {TALVEX_RSA_SEAL_MODULUS_BYTES};
const uint8_t kOpenModulus[kRsaBlock] = {TALVEX_RSA_OPEN_MODULUS_BYTES};

// Clears slots 0 to 10 of both round-key areas of the AES work area, all that GB08 writes:
// slot 0 holds the session key verbatim.
void wipe_round_keys(AesContext* aes) {
  talvex::wipe(aes->encRoundKeys, 11 * 16);
  talvex::wipe(aes->decRoundKeys, 11 * 16);
}

}  // namespace

const uint8_t* const GA80 = kSealModulus;
const uint8_t* const ga82 = kOpenModulus;

int32_t GA17(const CipherContext* ctx, uint32_t n) {
  if (ctx == nullptr) return -1;
  if (n - 1u > 0xFFFFFEu) return -1;
  const uint32_t r = ((n + 15u) & ~15u) + kHeader;
  return static_cast<int32_t>(r < kRsaBlock ? kRsaBlock : r);
}

void GA64(CipherContext* ctx, uint8_t* buf) {
  uint32_t lanes[4];
  GE02(buf + kHeader, load32le(buf), lanes, ctx->crcTable);
  store32le(buf + 16, load32le(buf + 16) ^ lanes[3]);
  store32le(buf + 20, load32le(buf + 20) ^ lanes[2]);
  store32le(buf + 24, load32le(buf + 24) ^ lanes[1]);
  store32le(buf + 28, load32le(buf + 28) ^ lanes[0]);
  talvex::wipe(lanes, sizeof lanes);
}

int32_t talvex::rsa_envelope_seal(CipherContext* ctx, uint8_t* buf, uint32_t size,
                                  const uint8_t* modulus, RandomSource source) {
  if (ctx == nullptr) return -1;
  if (GA60(ctx) != 0) return -1;
  if (!talvex::aligned4(buf)) return -1;
  // No envelope is smaller than the RSA block: refused before the header is read.
  if (size < kRsaBlock) return -1;
  const uint32_t n = load32le(buf);
  const int32_t r = GA17(ctx, n);
  if (r < 0 || static_cast<uint32_t>(r) != size) return -1;

  store32le(buf + kMessageOffset, n);
  GA64(ctx, buf);
  GB02(ctx->aesContext, buf + kHeader, n, buf + kKeyOffset);
  wipe_round_keys(ctx->aesContext);
  // The RSA step (GF01 with the given source) reads the whole message before it writes the
  // block over it.
  return rsa_encrypt_type2(buf, buf + kMessageOffset, kMessageBytes, modulus, source) ==
                 static_cast<int32_t>(kRsaBlock)
             ? 0
             : -1;
}

int32_t GA62(CipherContext* ctx, uint8_t* buf, uint32_t size, const uint8_t* modulus) {
  return talvex::rsa_envelope_seal(ctx, buf, size, modulus, talvex::random_bytes);
}

int32_t GA70(CipherContext* ctx, uint8_t* buf, uint32_t size, const uint8_t* modulus) {
  if (ctx == nullptr) return -1;
  if (GA60(ctx) != 0) return -1;
  if (size < kRsaBlock) return -1;
  // The message is recovered into a local block and only copied in once it is known to be
  // exactly 116 bytes: a block may carry up to 117, which would not fit behind offset 12.
  uint8_t message[kRsaBlock];
  const int32_t len = GF06(message, buf, kRsaBlock, modulus);
  if (len != static_cast<int32_t>(kMessageBytes)) {
    talvex::wipe(message, sizeof message);
    return -1;
  }
  GG25(buf + kMessageOffset, message, kMessageBytes);
  talvex::wipe(message, sizeof message);

  const uint32_t n = load32le(buf + kMessageOffset);
  store32le(buf, n);
  const int32_t r = GA17(ctx, n);
  if (r < 0 || static_cast<uint32_t>(r) != size) return -1;
  GB03(ctx->aesContext, buf + kHeader, n, buf + kKeyOffset);
  wipe_round_keys(ctx->aesContext);
  GA64(ctx, buf);
  return 0;
}

int32_t GA18(CipherContext* ctx, uint8_t* buf, uint32_t size) { return GA62(ctx, buf, size, GA80); }

int32_t GA20(CipherContext* ctx, uint8_t* buf, uint32_t size) { return GA70(ctx, buf, size, ga82); }
