// File names as the tools and the virtual board take them. A name holding a
// NUL byte or another control character is refused wherever one is given (an
// option, a scenario line, a debugger's command): the system would cut it at
// the NUL, so that "victim.conf\0.png" names victim.conf, and a line break
// makes a message or a log read as two. Messages show a name with escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace assets {

// What is wrong with `name` ("holds a control character (\x0a)"), or nullopt.
std::optional<std::string> file_name_fault(std::string_view name);

// `name` as a message shows it: as it is, or in double quotes with \xNN for
// each control character (and \" and \\) when it holds one.
std::string shown_name(std::string_view name);

}  // namespace assets
