// The kit builder on any command line and sound file. The input's first line
// is the command line, words split at spaces; FILE stands for the rest of the
// input, written as a file. Every name on it (each word but the option names
// and --map's values, and what follows '=' in --track's value) is taken inside
// a folder of the run's own, and a line with '/', '..' or NUL is not tried, so
// nothing is written elsewhere. A build either writes one whole image (status
// 0; or --help) or leaves nothing behind and says why (status 2 for a bad
// command line or input file, 1 for an image not written).
#include "fuzz_input.h"
#include "kit_build_cli.h"
#include "kit_layout.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::InputFile file("input.wav");
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t eol = input.find('\n');
    const std::string_view line = input.substr(0, eol);
    // A command line holds no NUL, which would cut a name short.
    if (line.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos || line.find("..") != std::string_view::npos)
        return 0;
    const std::string_view sound = eol == std::string_view::npos ? std::string_view{} : input.substr(eol + 1);
    const std::filesystem::path &sound_path = file.write(reinterpret_cast<const uint8_t *>(sound.data()), sound.size());
    for (const auto &entry : std::filesystem::directory_iterator(file.dir())) {
        if (entry.path() != sound_path) std::filesystem::remove_all(entry.path());
    }

    const std::string dir = file.dir().string() + "/";
    std::vector<std::string> words;
    for (size_t at = 0; at <= line.size();) {
        const size_t space = std::min(line.find(' ', at), line.size());
        std::string word(line.substr(at, space - at));
        at = space + 1;
        if (word.empty()) continue;
        const std::string after = words.empty() ? "" : words.back();
        if (!word.starts_with("--") && after != "--map") {
            const size_t eq = word.find('=');
            const bool track = after == "--track" && eq != std::string::npos;
            const size_t name = track ? eq + 1 : 0;
            if (word.compare(name, std::string::npos, "FILE") == 0) {
                word = word.substr(0, name) + sound_path.string();
            } else {
                word.insert(name, dir);
            }
        }
        words.push_back(std::move(word));
    }
    const std::vector<std::string_view> args(words.begin(), words.end());

    std::ostringstream out, err;
    const int status = kit::kit_build(args, out, err);
    std::vector<std::filesystem::path> left;
    for (const auto &entry : std::filesystem::directory_iterator(file.dir())) {
        if (entry.path() != sound_path) left.push_back(entry.path());
    }
    if (status == 0 && left.empty() && out.str().find("Usage:") != std::string::npos) return 0;  // --help
    if (status == 0) {
        // The image may have been written over the sound file itself.
        if (left.empty()) left.push_back(sound_path);
        std::error_code ec;
        if (left.size() != 1 || std::filesystem::file_size(left[0], ec) != kit::kImageBytes)
            fuzz::broken("a build that wrote no whole image, or more than one file");
    } else {
        if (status != 1 && status != 2) fuzz::broken("exit status " + std::to_string(status));
        if (!left.empty()) fuzz::broken("a failed build left " + left[0].string());
        if (!err.str().starts_with("kit_build: ")) fuzz::broken("a failure without its message: " + err.str());
    }
    return 0;
}
