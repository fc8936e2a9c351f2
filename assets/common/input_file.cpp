/*
 * Reads a file whole into memory, up to a limit the caller sets. Name and type are checked before
 * the file is opened, and type and size once more on the open descriptor, which a rename cannot
 * turn into another file. The read loop then counts the bytes itself, so the limit holds even
 * where the reported size is out of date. What the checks and system calls find wrong leaves
 * through fail() as an InputFileError.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace assets {
namespace {

[[noreturn]] void fail(const std::filesystem::path &path, const std::string &what) {
    throw InputFileError(path, what);
}

// Refuses whatever is not a regular file, by what it is.
void require_regular(const std::filesystem::path &path, const struct stat &st) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) fail(path, "is a folder, not a file");
    if (S_ISFIFO(st.st_mode)) fail(path, "is a pipe (FIFO), not a file");
    if (S_ISSOCK(st.st_mode)) fail(path, "is a socket, not a file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) fail(path, "is a device, not a file");
    fail(path, "is not a regular file");
}

[[noreturn]] void too_large(const std::filesystem::path &path, uint64_t size, uint64_t max_bytes, std::string_view bound) {
    fail(path, std::to_string(size) + " bytes, more than " + std::string(bound) + " (" + std::to_string(max_bytes) +
                   " bytes)");
}

// Closes the descriptor on every way out of read_bounded_file(), the throwing ones included. It
// cannot be copied, since two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::vector<uint8_t> read_bounded_file(const std::filesystem::path &path, uint64_t max_bytes, std::string_view bound) {
    require_regular_file(path);
    // Looked at again once open, in case it was replaced meanwhile; O_NONBLOCK:
    // opening a FIFO without a writer must not wait for one.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) fail(path, std::string("cannot open (") + std::strerror(errno) + ")");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(path, std::string("cannot look at the file (") + std::strerror(errno) + ")");
    require_regular(path, st);
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) too_large(path, size, max_bytes, bound);
    // Read up to one byte past the bound, in case the file grows meanwhile.
    std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
    size_t got = 0;
    for (;;) {
        // A file that has not grown never fills the buffer, which has one spare byte. One that
        // grows doubles it up to max_bytes + 1: with a limit of 100 and a reported size of 10 it
        // goes 11, 22, 44, 88, 101, and a 101st byte gets the file refused.
        if (got == bytes.size()) {
            if (got > max_bytes) too_large(path, got, max_bytes, bound);
            bytes.resize(std::min<uint64_t>(max_bytes + 1, 2 * bytes.size()));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        // A signal came before any byte was read; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, std::string("cannot read (") + std::strerror(errno) + ")");
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > max_bytes) too_large(path, got, max_bytes, bound);
    bytes.resize(got);
    return bytes;
}

uint64_t require_regular_file(const std::filesystem::path &path) {
    // This comes before stat() because it sees the whole string, while the system calls take a C
    // string that ends at the first NUL.
    if (const std::optional<std::string> fault = file_name_fault(path.native())) fail(path, "the name " + *fault);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(path, std::string("cannot open (") + std::strerror(errno) + ")");
    require_regular(path, st);
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace assets
