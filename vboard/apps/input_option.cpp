#include "input_option.h"

#include <CLI/CLI.hpp>

namespace vboard::apps {

scenario::InputSource parse_codec_input(const std::string &text) {
    if (text == "silence") return scenario::Silence{};
    if (text.rfind("tone:", 0) == 0) {
        try {
            size_t used = 0;
            const double hz = std::stod(text.substr(5), &used);
            if (used == text.size() - 5 && hz > 0) return scenario::Tone{hz, scenario::kDefaultToneLevel};
        } catch (const std::exception &) {
        }
        throw CLI::ValidationError("--input", "bad tone '" + text + "': expected tone:<hz>, e.g. tone:440");
    }
    return scenario::read_input_file(text);
}

}  // namespace vboard::apps
