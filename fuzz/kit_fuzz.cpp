// The kit builder on any command line and sound file. The input's first line
// is the command line, words split at spaces; FILE stands for the rest of the
// input, written as a file. Every name on it is taken inside a folder of the
// run's own, in each spelling an option's value has (a word of its own,
// --out=NAME, -oNAME), --map's instrument names and the track number before
// '=' in --track's value left as they are; a line with '/', '..' or NUL is not
// tried. Words that begin with '-' are passed as they are, so that a name
// that looks like an option reaches the tool, which must refuse it: nothing
// may appear outside the folder. A build either writes one whole image
// (status 0; or --help) or leaves nothing behind and says why (status 2 for a
// bad command line or input file, 1 for an image not written).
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
    std::string option;  // the option the next bare word is a value of
    for (size_t at = 0; at <= line.size();) {
        const size_t space = std::min(line.find(' ', at), line.size());
        std::string word(line.substr(at, space - at));
        at = space + 1;
        if (word.empty()) continue;
        // Where the value in the word starts: all of a bare word, after '='
        // in --opt=VALUE, after the letter in -oVALUE.
        size_t value = 0;
        std::string value_of = option;
        if (word.starts_with("--")) {
            const size_t eq = word.find('=');
            option = word.substr(0, eq);
            if (eq == std::string::npos) {
                value = std::string::npos;
            } else {
                value = eq + 1;
                value_of = option;
            }
        } else if (word.starts_with("-")) {
            option = word.substr(0, 2);
            value = word.size() > 2 ? 2 : std::string::npos;
            value_of = option;
        }
        if (value != std::string::npos && value_of != "--map") {
            if (value_of == "--track") {
                const size_t eq = word.find('=', value);
                if (eq != std::string::npos) value = eq + 1;
            }
            if (word.compare(value, std::string::npos, "FILE") == 0) {
                word = word.substr(0, value) + sound_path.string();
            } else {
                word.insert(value, dir);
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
    file.nothing_outside();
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
