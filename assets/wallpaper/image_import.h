// Turning any picture that stb_image reads (PNG, JPEG, BMP, GIF, ...) into a
// screen-sized 16-grey picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "bmp4.h"

namespace assets {

enum class Dithering { FloydSteinberg, None };

// The largest picture decoded: 4096 x 4096 pixels, 64 MB as RGBA. Its size is
// read from the file's header before anything is decoded, so that a small file
// claiming a huge picture costs nothing.
constexpr uint64_t kMaxImportPixels = uint64_t{4096} * 4096;
// The largest picture file read.
constexpr uint64_t kMaxPictureFileBytes = uint64_t{64} << 20;

// Converts to grey (ITU-R BT.601 luma; transparency over white). A picture of
// other than 320 x 240 is scaled to fit with its proportions kept and centred
// on white. Greys go to the nearest of the sixteen levels, with the rounding
// error spread over the neighbours (Floyd-Steinberg) unless `dithering` is None.
// Throws InputFileError naming `name` when `bytes` are no picture it reads, or
// one of more than kMaxImportPixels.
Picture import_image(std::span<const uint8_t> bytes, const std::string &name, Dithering dithering);
// The picture in the file at `path`, a regular file of at most kMaxPictureFileBytes.
Picture import_image(const std::filesystem::path &path, Dithering dithering);

}  // namespace assets
