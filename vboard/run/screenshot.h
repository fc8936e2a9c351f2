// LCD screenshots as PNG files. Grey level n shows as RGB (255 - 17n) in all
// three channels (0 white, 15 black); a panel that shows nothing is a flat
// dark blue-grey, a colour no grey level produces.
#pragma once

#include "devices/lcd.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace vboard {

inline constexpr std::array<uint8_t, 3> kPanelOffRgb = {36, 44, 60};

constexpr uint8_t grey_of_level(uint8_t level) { return static_cast<uint8_t>(255 - 17 * level); }

// Writes `rgb` (3 bytes a pixel, row by row) as a PNG file, whole or not at
// all (output_file.h); throws assets::OutputError naming `path` on failure.
void write_png(const std::filesystem::path &path, int width, int height, std::span<const uint8_t> rgb);

// Writes the picture, or the panel-off image for an empty frame, as write_png.
void save_png(const std::filesystem::path &path, const std::optional<LcdFrame> &frame);

// Reads a screenshot back: the picture, or empty for the panel-off image.
// Throws naming `path` (and the first offending pixel) for anything else.
std::optional<LcdFrame> load_png(const std::filesystem::path &path);

}  // namespace vboard
