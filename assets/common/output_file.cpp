/*
 * Replaces a target file in steps: write a temporary, close it, check it, rename it, with one
 * helper that deletes the temporary before a failure is thrown.
 */
#include "output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace assets {

void write_file_atomically(const std::filesystem::path &path, std::span<const std::byte> bytes) {
    std::filesystem::path temp = path;
    // The process id keeps two processes writing the same target apart.
    temp += ".tmp" + std::to_string(::getpid());
    auto fail = [&](const std::string &why) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::runtime_error(path.string() + ": cannot write the file: " + why);
    };
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw fail(std::strerror(errno));
        }
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a late write error shows in the stream state before the
        // rename.
        out.close();
        if (!out) {
            throw fail(std::strerror(errno));
        }
    }
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    if (error) {
        throw fail(error.message());
    }
}

}  // namespace assets
