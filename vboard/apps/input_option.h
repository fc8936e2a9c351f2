// The `--input` option of the front ends: the codec's input source.
#pragma once

#include "scenario/scenario.h"

#include <string>

namespace vboard::apps {

// "silence", "tone:<hz>" or a sound file, read now; throws CLI::ValidationError
// for a bad tone and AudioFileError for a file that cannot be read.
scenario::InputSource parse_codec_input(const std::string &text);

}  // namespace vboard::apps
