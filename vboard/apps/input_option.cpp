/*
 * Turns the text of --input into an input source, trying the fixed words first and taking the rest
 * as a file name.
 */
#include "input_option.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <sstream>

namespace vboard::apps {

scenario::InputSource parse_codec_input(const std::string &text) {
    if (text == "silence") return scenario::Silence{};
    if (text.rfind("tone:", 0) == 0) {
        const std::string hz_text = text.substr(5);
        char *end = nullptr;
        const double hz = std::strtod(hz_text.c_str(), &end);
        // The number has to fill the rest of the text, so "tone:440Hz" is refused; a NaN fails
        // both comparisons.
        if (end != hz_text.c_str() && *end == '\0' && hz >= scenario::kLowestToneHz && hz <= scenario::kHighestToneHz) {
            return scenario::Tone{hz, scenario::kDefaultToneLevel};
        }
        std::ostringstream range;
        range << scenario::kLowestToneHz << ".." << scenario::kHighestToneHz;
        throw CLI::ValidationError("--input", "bad tone '" + text + "': expected tone:<hz>, " + range.str() +
                                                  " Hz, e.g. tone:440");
    }
    return scenario::read_input_file(text);
}

}  // namespace vboard::apps
