// The codec-input reader on any file: frames at a rate above zero, or
// AudioFileError naming the file.
#include "media/audio_file.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::InputFile file("input.wav");
    const std::filesystem::path &path = file.write(data, size);
    fuzz::reads_or_names_it<vboard::AudioFileError>(path, [&] {
        if (vboard::read_wav(path).rate == 0) fuzz::broken("audio read at a rate of 0");
    });
    file.nothing_outside();
    return 0;
}
