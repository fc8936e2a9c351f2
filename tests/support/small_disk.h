// A folder on a disk that fills up: a tmpfs of `bytes` mounted there when the
// test may mount (root), else a limit of `bytes` on the size of any file this
// process and its children write (RLIMIT_FSIZE, with SIGXFSZ ignored, as the
// runner does itself). Either way a write past the limit fails in the kernel
// (ENOSPC or EFBIG), as on a full disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path &where, size_t bytes) : path_(where) {
        std::filesystem::create_directories(path_);
        const std::string size = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
        if (mounted_) return;
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0) << "neither a tmpfs nor a file size limit";
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        } else {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, old_handler_);
        }
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};
