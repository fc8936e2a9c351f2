// An input file that an asset tool cannot use (unreadable, malformed, without
// what it must hold): the message names the file, and the line where it has
// lines. Distinct from a failure to write the output.
#pragma once

#include <stdexcept>

namespace assets {

struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace assets
