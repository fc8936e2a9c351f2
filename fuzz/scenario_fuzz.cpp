// The scenario parser on any text: it reads the script or throws ScriptError
// naming the file and a line of it; every action it reads is described as a
// line that reads back as the same action; a screenshot it reads is named
// inside the out folder, and no file name holds a control character.
#include "file_name.h"
#include "fuzz_input.h"
#include "scenario/scenario.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vboard::scenario;

namespace {

void names_stay_inside(const Command &command) {
    if (const auto *s = std::get_if<Screenshot>(&command)) {
        if (assets::file_name_fault(s->file.native())) fuzz::broken("a screenshot name with a control character");
        if (s->file.has_root_path()) fuzz::broken("an absolute screenshot name: " + s->file.string());
        for (const auto &part : s->file) {
            if (part == "..") fuzz::broken("a screenshot name out of the out folder: " + s->file.string());
        }
    }
}

// Lines as the parser counts them: ended by LF, CR LF or CR.
int lines_in(std::string_view text) {
    int n = 0;
    for (size_t at = 0; at < text.size(); ++n) {
        const size_t eol = text.find_first_of("\r\n", at);
        at = eol == std::string_view::npos ? text.size() : eol + (text.compare(eol, 2, "\r\n") == 0 ? 2 : 1);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    Script script;
    try {
        script = parse_text(text, "fuzz.kuvo");
    } catch (const ScriptError &e) {
        const std::string what = e.what();
        if (!what.starts_with("fuzz.kuvo:" + std::to_string(e.line) + ": ") || e.line < 1 || e.line > lines_in(text))
            fuzz::broken("a message without the failing line: " + what);
        return 0;
    }
    int last = 0;
    for (const Action &action : script.actions) {
        if (action.line <= last || action.line > lines_in(text)) fuzz::broken("action at line " + std::to_string(action.line));
        last = action.line;
        names_stay_inside(action.command);
        const std::string line = describe(action.command);
        Script again;
        try {
            again = parse_text(line, "fuzz.kuvo");
        } catch (const ScriptError &e) {
            fuzz::broken("the description '" + line + "' does not read back: " + e.what());
        }
        if (again.actions.size() != 1 || !(again.actions[0].command == action.command))
            fuzz::broken("the description '" + line + "' reads back as another action");
    }
    return 0;
}
