// Input files read with a bound: what is not a regular file is refused by
// what it is, before anything is read from it (a FIFO without a writer would
// block, a device would never end), and a file above the bound by its size.
#include "input_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

namespace fs = std::filesystem;

struct Refused {
    const char *what;
    std::function<fs::path(const TempDir &)> make;  // the path given
    const char *reason;                             // all of InputFileError::reason()
    bool regular = false;                           // a regular file: require_regular_file takes it
};

void PrintTo(const Refused &c, std::ostream *os) { *os << c.what; }

// "PATH: reason" as thrown by fn, or "accepted".
template <typename Fn>
std::string error_of(Fn fn) {
    try {
        fn();
    } catch (const assets::InputFileError &e) {
        return e.what();
    }
    return "accepted";
}

class BoundedRead : public ::testing::TestWithParam<Refused> {
protected:
    TempDir dir;
};

TEST_P(BoundedRead, RefusesWithoutReading) {
    const Refused &c = GetParam();
    const fs::path path = c.make(dir);
    const std::string refused = path.string() + ": " + c.reason;
    EXPECT_EQ(error_of([&] { assets::read_bounded_file(path, 1000, "the test's limit"); }), refused);
    EXPECT_EQ(error_of([&] { assets::require_regular_file(path); }), c.regular ? "accepted" : refused);
}

fs::path sized(const TempDir &dir, uintmax_t size) {
    const fs::path p = dir / "file.bin";
    write_file(p, "");
    fs::resize_file(p, size);  // sparse: nothing is written, nothing need be read
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoundedRead,
    ::testing::Values(
        Refused{"missing", [](const TempDir &d) { return d / "missing.bin"; }, "cannot open (No such file or directory)"},
        Refused{"a folder", [](const TempDir &d) { return d.path(); }, "is a folder, not a file"},
        Refused{"a FIFO without a writer",
                [](const TempDir &d) {
                    const fs::path p = d / "fifo";
                    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
                    return p;
                },
                "is a pipe (FIFO), not a file"},
        Refused{"an endless device", [](const TempDir &) { return fs::path("/dev/zero"); }, "is a device, not a file"},
        Refused{"a socket",
                [](const TempDir &d) {
                    // Bound through the folder's descriptor: a socket's name holds at
                    // most 107 bytes, and the scratch folder may lie deeper than that.
                    const int folder = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
                    const std::string name = "/proc/self/fd/" + std::to_string(folder) + "/sock";
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un addr{};
                    addr.sun_family = AF_UNIX;
                    std::strncpy(addr.sun_path, name.c_str(), sizeof addr.sun_path - 1);
                    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
                    ::close(fd);
                    ::close(folder);
                    return d / "sock";
                },
                "is a socket, not a file"},
        Refused{"one byte above the bound", [](const TempDir &d) { return sized(d, 1001); },
                "1001 bytes, more than the test's limit (1000 bytes)", true},
        Refused{"far above the bound", [](const TempDir &d) { return sized(d, uintmax_t{1} << 40); },
                "1099511627776 bytes, more than the test's limit (1000 bytes)", true}));

TEST(BoundedReadOf, ARegularFileOrALinkToOneUpToTheBound) {
    TempDir dir;
    const std::string bytes(1000, 'k');
    write_file(dir / "kit.bin", bytes);
    fs::create_symlink(dir / "kit.bin", dir / "link.bin");
    write_file(dir / "empty.bin", "");
    for (const char *name : {"kit.bin", "link.bin"}) {
        const std::vector<uint8_t> got = assets::read_bounded_file(dir / name, 1000, "");
        EXPECT_EQ(std::string(got.begin(), got.end()), bytes) << name;
        EXPECT_EQ(assets::require_regular_file(dir / name), 1000u) << name;
    }
    EXPECT_TRUE(assets::read_bounded_file(dir / "empty.bin", 1000, "").empty());
}

}  // namespace
