// Four-lane CRC-32: four standard reflected CRC-32 accumulators (polynomial 0xEDB88320), byte i
// feeding lane i mod 4.
#ifndef TALVEX_CRC_CRC_H
#define TALVEX_CRC_CRC_H

#include <stdint.h>

#include "common/export.h"

extern "C" {

// Fills the 256-entry CRC-32 table.
TALVEX_EXPORT void GE01(uint32_t* table);
// Writes to lanes[0..3] the CRC-32 of the bytes k, k+4, k+8, ... of in (count bytes) for lane k;
// a lane that covers no byte is 0. table must have been filled by GE01.
TALVEX_EXPORT void GE02(const uint8_t* in, uint32_t count, uint32_t* lanes, const uint32_t* table);

}  // extern "C"

#endif
