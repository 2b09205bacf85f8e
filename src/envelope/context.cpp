// The cipher context and the library's heap blocks: zeroed 4-rounded blocks for the context and
// its tables, and 4-byte aligned work buffers that carry their own offset byte.
#include <stdlib.h>

#include "common/bytes.h"
#include "envelope/envelope.h"

void* GA67(uint32_t n) {
  // n + 3 must not wrap: a request that large cannot be met anyway.
  if (n > UINT32_MAX - 3u) return nullptr;
  const uint32_t size = (n + 3u) & ~3u;
  void* block = malloc(size == 0 ? 1u : size);
  if (block != nullptr) GG24(block, 0, size);
  return block;
}

void GA68(void** slot) {
  if (*slot != nullptr) free(*slot);
  *slot = nullptr;
}

CipherContext* GA04(void) {
  return static_cast<CipherContext*>(GA67(static_cast<uint32_t>(sizeof(CipherContext))));
}

void GA05(CipherContext* ctx) {
  // The AES work area holds the round keys of the last call: wipe it before it goes back.
  if (ctx->aesContext != nullptr) talvex::wipe(ctx->aesContext, sizeof(AesContext));
  void* slot = ctx->aesContext;
  GA68(&slot);
  ctx->aesContext = nullptr;
  slot = ctx->crcTable;
  GA68(&slot);
  ctx->crcTable = nullptr;
  slot = ctx;
  GA68(&slot);
}

void* _aligned4_malloc(uint32_t len) {
  // len + 4 must fit: the block carries up to 4 bytes in front of the caller's bytes.
  if (len == 0 || len > UINT32_MAX - 4u) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(len) + 4u));
  if (block == nullptr) return nullptr;
  const uint32_t d = 4u - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) & 3u);
  uint8_t* p = block + d;
  p[-1] = static_cast<uint8_t>(d);
  return p;
}

void _aligned4_free(void* p) {
  if (p == nullptr) return;
  uint8_t* q = static_cast<uint8_t*>(p);
  free(q - q[-1]);
}
