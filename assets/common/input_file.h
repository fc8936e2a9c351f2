// Input files of the tools and the virtual board, read with a bound: a file is
// looked at before anything is read from it, so that a device, a FIFO or a
// folder given where a file belongs is refused at once instead of being read
// for ever, and a file larger than what it is for is refused by its size.
#pragma once

#include "file_name.h"
#include "input_error.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

// what() is "PATH: what is wrong".
class InputFileError : public InputError {
public:
    InputFileError(const std::filesystem::path &path, const std::string &reason)
        : InputError(shown_name(path.native()) + ": " + reason), reason_(reason) {}
    const std::string &reason() const { return reason_; }  // what is wrong, without the file

private:
    std::string reason_;
};

// The whole of `path`, a regular file (or a link to one) of at most
// `max_bytes`. `bound` says what the limit is, for the message of a file
// that exceeds it ("the 2031616 bytes of the region ..."). Throws
// InputFileError.
std::vector<uint8_t> read_bounded_file(const std::filesystem::path &path, uint64_t max_bytes, std::string_view bound);

// For readers that open the file themselves: throws InputFileError unless
// `path` is a regular file (or a link to one) whose name holds no control
// character (file_name.h). Returns its size in bytes.
uint64_t require_regular_file(const std::filesystem::path &path);

}  // namespace assets
