// The text envelope: the AES envelope sealed in place and then encoded as B64 text (variant 0)
// in the same buffer, and the reverse for opening.
#include "b64/b64.h"
#include "common/bytes.h"
#include "envelope/envelope.h"

namespace {

// Text size of the smallest envelope (36 bytes): 48 symbols, the marker and the zero byte.
constexpr uint32_t kMinText = 50;
// Decoded size of the smallest envelope: the header and one block.
constexpr int32_t kMinEnvelope = 36;

// Checks, in order, context, alignment and size, then seals with seal and encodes in place.
// buf holds size bytes: the plain AES envelope followed by zero bytes.
int32_t seal_text(CipherContext* ctx, uint8_t* buf, uint32_t size,
                  int32_t (*seal)(CipherContext*, uint8_t*, uint32_t)) {
  if (ctx == nullptr) return -1;
  if (!talvex::aligned4(buf)) return -1;
  // lengthWord is only read once the buffer is known to hold a whole text envelope.
  if (size < kMinText) return -1;
  const int32_t s = GA09(ctx, talvex::load32le(buf));
  if (s <= 0) return -1;
  const int32_t t = GA06(ctx, static_cast<uint32_t>(s));
  if (t <= 0 || static_cast<uint32_t>(t) != size) return -1;
  if (seal(ctx, buf, static_cast<uint32_t>(s)) < 0) return -1;
  return GA07(ctx, buf, static_cast<uint32_t>(s), 0) >= 0 ? 0 : -1;
}

}  // namespace

int32_t GA13(const CipherContext* ctx, uint32_t n) {
  const int32_t s = GA09(ctx, n);
  if (s <= 0) return -1;
  return GA06(ctx, static_cast<uint32_t>(s));
}

int32_t GA14(CipherContext* ctx, uint8_t* buf, uint32_t size) {
  return seal_text(ctx, buf, size, &GA10);
}

int32_t GA15(CipherContext* ctx, uint8_t* buf, uint32_t size) {
  return seal_text(ctx, buf, size, &GA11);
}

int32_t GA16(CipherContext* ctx, uint8_t* buf) {
  if (ctx == nullptr) return -1;
  if (!talvex::aligned4(buf)) return -1;
  const int32_t m = GA08(ctx, buf, 0);
  if (m < kMinEnvelope) return -1;
  return GA12(ctx, buf, static_cast<uint32_t>(m));
}
