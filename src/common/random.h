// The cryptographically secure random source: session keys and RSA padding come from here.
#ifndef TALVEX_COMMON_RANDOM_H
#define TALVEX_COMMON_RANDOM_H

#include <stdint.h>

namespace talvex {

// Fills len bytes at out from the platform's secure source (the getrandom system call, or
// /dev/urandom where that call does not exist and on Android below API level 28). Returns 0 when
// all len bytes were filled, -1 otherwise; on -1 the caller must refuse, never go on with what out
// holds.
int32_t random_bytes(uint8_t* out, uint32_t len);

}  // namespace talvex

#endif
