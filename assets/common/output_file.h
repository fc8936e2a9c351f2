// Output files of the asset tools are written whole or not at all: the bytes go
// to a temporary file beside the target, which is renamed over it at the end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace assets {

// Throws std::runtime_error naming `path` when it cannot be written; the
// target is then as it was and no temporary file is left.
void write_file_atomically(const std::filesystem::path &path, std::span<const std::byte> bytes);

}  // namespace assets
