// The kit image: SDRAM from kImageBase to kImageEnd as the board's loader
// puts it (sounds.bin), every sound in both channels of its frames and
// zero in between.
#pragma once

#include "kit_layout.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kit {

class KitImage {
public:
    KitImage();  // all silence

    // Every sound of the default kit.
    static KitImage synthesised();

    // Writes `samples` (exactly sound.frames of them) into both channels of
    // the sound's frames. Throws std::invalid_argument on a wrong length.
    void place(const Sound &sound, std::span<const int16_t> samples);

    std::span<const uint8_t> bytes() const { return bytes_; }

    // Writes the image to `path` through a temporary file in the same
    // directory, renamed over `path` once complete: on failure `path` is left
    // as it was. Throws std::runtime_error naming the file.
    void save(const std::filesystem::path &path) const;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace kit
