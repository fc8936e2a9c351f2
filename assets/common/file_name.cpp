/*
 * Finds control characters in a file name and spells a name for messages; both functions share one
 * test, so a name that is refused is also one that is shown quoted and escaped.
 */
#include "file_name.h"

#include <algorithm>
#include <cstdio>

namespace assets {

namespace {

// The cast matters where char is signed: without it the bytes of UTF-8 text from 0x80 up would be
// negative and count as control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string escape(char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
    return hex;
}

}  // namespace

std::optional<std::string> file_name_fault(std::string_view name) {
    const auto at = std::find_if(name.begin(), name.end(), is_control);
    if (at == name.end()) return std::nullopt;
    return *at == '\0' ? "holds a NUL byte" : "holds a control character (" + escape(*at) + ")";
}

std::string shown_name(std::string_view name) {
    if (std::none_of(name.begin(), name.end(), is_control)) return std::string(name);
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += is_control(c) ? escape(c) : std::string(1, c);
    }
    return out + "\"";
}

}  // namespace assets
