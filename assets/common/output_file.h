// Output files are written whole or not at all. The bytes go to a new
// temporary file beside the target (".NAME.tmp-N", the first N free, created
// exclusively), which is renamed over the target when it is complete; a
// failed write removes it at once. Only a regular file is ever replaced: a target that is anything
// else (a symbolic link, a device node, a folder, a pipe) is refused, neither
// replaced nor written through, so an output name cannot be used to write
// somewhere else or to destroy a special file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace assets {

// An output that cannot be written; what() is "PATH: what is wrong".
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file written as it goes (a stream that grows during a run) and given its
// name by commit(). Destroyed without commit(), it leaves the target as it
// was and no temporary file.
class OutputFile {
public:
    // Checks the target and creates the temporary file; throws OutputError.
    explicit OutputFile(std::filesystem::path path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Appends (buffered). Throws OutputError; the temporary file is then gone.
    void write(std::span<const std::byte> bytes);
    void write(std::string_view text) { write(std::as_bytes(std::span(text.data(), text.size()))); }
    // Overwrites bytes already written at `offset` (a header finished at the end).
    void write_at(uint64_t offset, std::span<const std::byte> bytes);
    // Bytes written so far.
    uint64_t size() const { return size_; }
    // Flushes, closes and renames the file into place; throws OutputError.
    void commit();

    const std::filesystem::path &path() const { return path_; }

private:
    void flush();
    [[noreturn]] void fail(const std::string &why);
    void discard();

    std::filesystem::path path_, temp_;
    int fd_ = -1;
    std::vector<std::byte> buffer_;
    uint64_t size_ = 0;
};

// Throws OutputError unless `path` is absent or a regular file (what an
// output may replace), and its name holds no control character (file_name.h).
void check_output_target(const std::filesystem::path &path);

// The whole file at once; throws OutputError naming `path` when it cannot be
// written, and the target is then as it was.
void write_file_atomically(const std::filesystem::path &path, std::span<const std::byte> bytes);

}  // namespace assets
