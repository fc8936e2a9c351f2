/*
 * Holds the kit as one zero-filled byte buffer, into which sounds are placed at their layout
 * offsets before it is saved whole; bytes no sound covers stay silent.
 */
#include "kit_image.h"

#include "kit_synth.h"
#include "output_file.h"

#include <stdexcept>
#include <string>

namespace kit {

KitImage::KitImage() : bytes_(kImageBytes, 0) {}

KitImage KitImage::synthesised() {
    KitImage image;
    for (const Sound &sound : kSounds) {
        image.place(sound, synthesise(sound));
    }
    return image;
}

void KitImage::place(const Sound &sound, std::span<const int16_t> samples) {
    // The raw pointer below has no bounds check; the exact length keeps it inside the sound's own
    // frames.
    if (samples.size() != sound.frames) {
        throw std::invalid_argument("sound " + std::string(sound.name) + " takes " + std::to_string(sound.frames) +
                                    " frames, not " + std::to_string(samples.size()));
    }
    uint8_t *frame = bytes_.data() + sound.offset();
    for (int16_t s : samples) {
        // Unsigned, so the bytes split cleanly: -2 is 0xFFFE and is stored as FE FF FE FF.
        const auto u = static_cast<uint16_t>(s);
        for (int channel = 0; channel < 2; ++channel) {
            *frame++ = static_cast<uint8_t>(u & 0xff);
            *frame++ = static_cast<uint8_t>(u >> 8);
        }
    }
}

void KitImage::save(const std::filesystem::path &path) const {
    assets::write_file_atomically(path, std::as_bytes(std::span(bytes_)));
}

}  // namespace kit
