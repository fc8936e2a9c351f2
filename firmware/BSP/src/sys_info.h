// Internal to the system module (and its tests): the start-up banner printed
// from the figures it reports, so that its layout does not depend on one image.
#pragma once

#include "common_types.h"

struct image_figures {
    uint32 code_start;  // first byte of the image
    uint32 code_end;    // one past the code; the data follow
    uint32 code_size;
    uint32 data_start;
    uint32 data_end;    // one past the data: the end of the image
    uint32 data_size;   // without the frame buffer
    uint32 total_size;  // code_size + data_size
};

// Writes the banner to the console: the build, the board, the clock (Hz) and
// the image's layout.
void show_banner(uint32 clock_hz, const image_figures &image);
