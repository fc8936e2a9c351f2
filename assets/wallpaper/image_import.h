// Turning any picture that stb_image reads (PNG, JPEG, BMP, GIF, ...) into a
// screen-sized 16-grey picture.
#pragma once

#include <filesystem>

#include "bmp4.h"

namespace assets {

enum class Dithering { FloydSteinberg, None };

// Converts to grey (ITU-R BT.601 luma; transparency over white). A picture of
// other than 320 x 240 is scaled to fit with its proportions kept and centred
// on white. Greys go to the nearest of the sixteen levels, with the rounding
// error spread over the neighbours (Floyd-Steinberg) unless `dithering` is None.
// Throws InputError naming `path` when it cannot be read as an image.
Picture import_image(const std::filesystem::path &path, Dithering dithering);

}  // namespace assets
