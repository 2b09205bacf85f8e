// The exported fill and copy routines: plain byte loops, so the layers above them (RSA padding,
// the envelopes) copy and fill without calling memset or memcpy, and any layer may use them.
#ifndef TALVEX_COMMON_BYTE_ROUTINES_H
#define TALVEX_COMMON_BYTE_ROUTINES_H

#include <stdint.h>

#include "common/export.h"

extern "C" {

// Sets len bytes from p on to the low 8 bits of value, first byte first.
TALVEX_EXPORT void GG24(void* p, uint32_t value, uint32_t len);
// Copies len bytes from src to dst, first byte first; the areas must not overlap.
TALVEX_EXPORT void GG25(void* dst, const void* src, uint32_t len);

}  // extern "C"

#endif
