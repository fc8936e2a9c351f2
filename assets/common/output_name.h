// The name of an output given on a command line. One that begins with '-'
// is an option the user mistyped or a value left out (`--out --weird` would
// otherwise write a file called "--weird"), so it is refused; a file of such
// a name is still reached as ./-name.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace assets {

// "" for a name an output may have, else what is wrong with it.
inline std::string output_name_fault(const std::string &name) {
    if (!name.starts_with("-")) return "";
    return "'" + name + "' looks like an option, not a file name (write ./" + name + " for a file of that name)";
}

// The same as a check on an option (a bad command line: exit status 2).
inline CLI::Validator output_name() {
    return CLI::Validator([](std::string &name) { return output_name_fault(name); }, "", "output name");
}

}  // namespace assets
