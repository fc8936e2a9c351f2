// The seven-segment digit: an 8-bit write-only latch on nGCS1, a segment lit
// while its bit is 0. Bits 7..0: a, b, c, point, d, e, g, f.
#pragma once

#include "common_types.h"

#define SEGS_OFF 0xFF  // every segment dark

// Latch patterns of the hexadecimal digits 0..F; the point is never lit.
inline constexpr uint8 hex2segs[16] = {
    0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
    0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78,
};

void segs_init(void);
void segs_off(void);
void segs_putchar(uint8 n);
uint8 segs_status(void);
