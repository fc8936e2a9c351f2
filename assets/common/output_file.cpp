/*
 * Writes a file under a temporary name in the target's folder and gives it its real name at the
 * end. write() gathers small pieces in buffer_, flush() hands them to the descriptor, and commit()
 * flushes, closes, checks the target again and renames. Two members hold the state: fd_ is -1 once
 * the file is closed, and temp_ is empty when there is no temporary file to remove. Errors and the
 * destructor go through discard(), which does nothing the second time, so a failed object only
 * refuses further writes.
 */
#include "output_file.h"

#include "file_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace assets {

namespace {

constexpr size_t kBufferBytes = 1 << 16;

std::string what_it_is(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a pipe or socket";
}

// Writes all of `bytes` at `offset`, or appends when offset < 0; false with errno set on failure.
bool write_all(int fd, const std::byte *data, size_t n, off_t offset) {
    while (n > 0) {
        // Either call may take fewer bytes than asked, hence the loop. pwrite leaves the
        // descriptor's own position alone, so appending goes on at the end after a patch.
        const ssize_t done = offset < 0 ? ::write(fd, data, n) : ::pwrite(fd, data, n, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            // A result of 0 sets no errno, and trying again could go on for ever, so it is
            // reported as a full disk.
            errno = ENOSPC;
            return false;
        }
        data += done;
        n -= static_cast<size_t>(done);
        if (offset >= 0) offset += done;
    }
    return true;
}

}  // namespace

void check_output_target(const std::filesystem::path &path) {
    if (const std::optional<std::string> fault = file_name_fault(path.native())) {
        throw OutputError(shown_name(path.native()) + ": the name " + *fault + "; give another");
    }
    struct stat st{};
    // lstat looks at a symbolic link itself, where stat would report on the file behind it and let
    // the link pass.
    if (::lstat(path.c_str(), &st) != 0) {
        // A missing folder gives ENOENT too and passes here; creating the temporary file then
        // fails.
        if (errno == ENOENT) return;
        throw OutputError(path.string() + ": cannot write the file: " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw OutputError(path.string() + ": is " + what_it_is(st.st_mode) +
                          "; an output replaces only a regular file, so it is left as it is");
    }
}

OutputFile::OutputFile(std::filesystem::path path) : path_(std::move(path)) {
    check_output_target(path_);
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path dir = path_.parent_path();
    // The first free name: exclusive creation keeps writers apart, and a run
    // makes the same names on every machine (no process id in them).
    const std::string stem = "." + path_.filename().string() + ".tmp-";
    for (;;) {
        // For a bare file name dir is empty, and joining it adds nothing, so the temporary file
        // lands in the current folder.
        temp_ = dir / (stem + std::to_string(serial++));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST) {
            // No file was created under this name, so discard() must not unlink it.
            temp_.clear();
            fail(std::strerror(errno));
        }
    }
    buffer_.reserve(kBufferBytes);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

void OutputFile::fail(const std::string &why) {
    discard();
    throw OutputError(path_.string() + ": cannot write the file: " + why);
}

void OutputFile::flush() {
    if (fd_ < 0) fail("already finished or failed");
    // The text is made from errno before fail() runs, because the close and unlink in discard()
    // may change it.
    if (!write_all(fd_, buffer_.data(), buffer_.size(), -1)) fail(std::strerror(errno));
    buffer_.clear();
}

void OutputFile::write(std::span<const std::byte> bytes) {
    if (fd_ < 0) fail("already finished or failed");
    // Flushing first keeps the bytes in order, also when a large piece bypasses the buffer. With
    // 65000 bytes waiting, a piece of 1000 would make 66000, over 65536: the 65000 go out and the
    // 1000 start the buffer anew.
    if (buffer_.size() + bytes.size() > kBufferBytes) flush();
    if (bytes.size() >= kBufferBytes) {
        if (!write_all(fd_, bytes.data(), bytes.size(), -1)) fail(std::strerror(errno));
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    size_ += bytes.size();
}

void OutputFile::write_at(uint64_t offset, std::span<const std::byte> bytes) {
    if (offset + bytes.size() > size_) fail("a patch beyond the bytes written");
    // The bytes to patch may still wait in buffer_; flushed later, they would overwrite the patch.
    flush();
    if (!write_all(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset))) fail(std::strerror(errno));
}

void OutputFile::commit() {
    flush();
    const int fd = fd_;
    // Reset before the close, so that discard() does not close the same number again when close()
    // reports an error.
    fd_ = -1;
    if (::close(fd) != 0) fail(std::strerror(errno));
    try {
        check_output_target(path_);  // as it is now, not as it was at the start
    } catch (const OutputError &) {
        discard();
        throw;
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) fail(std::strerror(errno));
    // The temporary name is gone after the rename; with temp_ empty the destructor has nothing to
    // unlink.
    temp_.clear();
}

void write_file_atomically(const std::filesystem::path &path, std::span<const std::byte> bytes) {
    OutputFile file(path);
    file.write(bytes);
    file.commit();
}

}  // namespace assets
