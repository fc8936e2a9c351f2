// The codec-input reader on any file: frames at a rate above zero, or
// AudioFileError naming the file.
#include "audio_file.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::InputFile file("input.wav");
    const std::filesystem::path &path = file.write(data, size);
    try {
        const vboard::Audio audio = vboard::read_wav(path);
        if (audio.rate == 0) {
            std::fprintf(stderr, "audio read at a rate of 0\n");
            std::abort();
        }
    } catch (const vboard::AudioFileError &e) {
        if (!std::string(e.what()).starts_with(path.string() + ": ")) {
            std::fprintf(stderr, "a message without the file's name: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
