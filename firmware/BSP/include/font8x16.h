// The LCD's bitmap font: 256 glyphs of 8 x 16 pixels, 16 bytes a glyph. Glyph c
// is bytes 16c..16c+15, byte k pixel row k from the top, bit 7 the leftmost
// pixel. Codes 0x21..0x7E are printable ASCII, 0xD1 and 0xF1 the small n with
// tilde; every other code is blank.
#pragma once

#include "common_types.h"

extern const uint8 font[4096];
