// Output files whole or absent: streamed under a temporary name and renamed
// into place, refused over anything but a regular file, and gone without a
// trace when a write fails (a full disk).
#include "output_file.h"

#include "run/screenshot.h"
#include "small_disk.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using assets::OutputError;
using assets::OutputFile;

std::span<const std::byte> bytes_of(const std::string &s) { return std::as_bytes(std::span(s.data(), s.size())); }

// What `f` throws, or "" when it returns.
std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const OutputError &e) {
        return e.what();
    }
    return "";
}

TEST(OutputFile, StreamsUnderATemporaryNameAndAppearsWholeOnCommit) {
    TempDir dir;
    const fs::path target = dir / "audio.bin";
    write_file(target, "the previous run's");
    {
        OutputFile out(target);
        out.write(std::string(100'000, 'x'));  // more than the buffer holds
        out.write("tail");
        EXPECT_EQ(out.size(), 100'004u);
        out.write_at(0, bytes_of("HEAD"));
        EXPECT_EQ(read_file(target), "the previous run's") << "the target is untouched until the commit";
        ASSERT_EQ(dir.entries().size(), 2u);
        out.commit();
    }
    const std::string written = read_file(target);
    EXPECT_EQ(written.size(), 100'004u);
    EXPECT_EQ(written.substr(0, 6), "HEADxx");
    EXPECT_EQ(written.substr(written.size() - 6), "xxtail");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"audio.bin"});
}

TEST(OutputFile, DroppedBeforeTheCommitLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    write_file(dir / "kept.txt", "old");
    {
        OutputFile out(dir / "kept.txt");
        out.write("new");
    }
    {
        OutputFile out(dir / "absent.txt");
        out.write("new");
    }
    EXPECT_EQ(read_file(dir / "kept.txt"), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.txt"});
}

struct Hostile {
    const char *name;
    std::function<fs::path(const fs::path &dir)> make;  // the target, made in `dir` or found on every machine
    const char *what;                                   // in the message
};

std::ostream &operator<<(std::ostream &os, const Hostile &h) { return os << h.name; }

class HostileTarget : public ::testing::TestWithParam<Hostile> {};

// Neither replaced nor written through: the thing named stays what it was,
// and what it points at keeps its bytes.
TEST_P(HostileTarget, IsRefusedAndLeftAsItWas) {
    TempDir dir;
    write_file(dir / "victim.txt", "precious");
    const fs::path target = GetParam().make(dir.path());
    struct stat before{};
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);

    const std::string whole = error_of([&] { assets::write_file_atomically(target, bytes_of("hostile")); });
    const std::string streamed = error_of([&] { OutputFile out(target); });
    for (const std::string &message : {whole, streamed}) {
        EXPECT_NE(message.find(target.string() + ": is " + GetParam().what), std::string::npos) << message;
        EXPECT_NE(message.find("an output replaces only a regular file"), std::string::npos) << message;
    }
    struct stat after{};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
    std::vector<std::string> names = dir.entries();
    std::vector<std::string> expected{"victim.txt"};
    if (target.parent_path() == dir.path()) expected.push_back(target.filename().string());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "no temporary file";
    if (target.parent_path() != dir.path()) {
        EXPECT_FALSE(fs::exists(target.parent_path() / ("." + target.filename().string() + ".tmp-0"))) << "a temporary file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, HostileTarget,
    ::testing::Values(
        Hostile{"SymlinkToAFile",
                [](const fs::path &dir) {
                    fs::create_symlink(dir / "victim.txt", dir / "target");
                    return dir / "target";
                },
                "a symbolic link"},
        Hostile{"DanglingSymlink",
                [](const fs::path &dir) {
                    fs::create_symlink(dir / "nowhere", dir / "target");
                    return dir / "target";
                },
                "a symbolic link"},
        Hostile{"Folder",
                [](const fs::path &dir) {
                    fs::create_directory(dir / "target");
                    return dir / "target";
                },
                "a folder"},
        Hostile{"Pipe",
                [](const fs::path &dir) {
                    if (::mkfifo((dir / "target").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
                    return dir / "target";
                },
                "a pipe or socket"},
        // Writing to /dev/full fails, replacing it would destroy it. It is
        // there on every Linux machine; making a device node of our own needs root.
        Hostile{"DeviceNode", [](const fs::path &) { return fs::path("/dev/full"); }, "a device"}),
    [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

// A name with a NUL byte would name the file before it ("victim.txt"); one
// with a control character is refused as well, shown with escapes.
TEST(OutputFile, ANameWithAControlCharacterIsRefused) {
    TempDir dir;
    write_file(dir / "victim.txt", "precious");
    const std::string base = (dir / "victim.txt").string();
    struct Case {
        std::string name, message;
    };
    for (const Case &c : {Case{base + std::string("\0.png", 5), "\"" + base + "\\x00.png\": the name holds a NUL byte"},
                          Case{base + "\n.png", "\"" + base + "\\x0a.png\": the name holds a control character (\\x0a)"},
                          Case{base + "\x7f", "\"" + base + "\\x7f\": the name holds a control character (\\x7f)"}}) {
        EXPECT_EQ(error_of([&] { assets::write_file_atomically(c.name, bytes_of("hostile")); }), c.message + "; give another");
        EXPECT_EQ(error_of([&] { OutputFile out(c.name); }), c.message + "; give another");
    }
    EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"victim.txt"});
}

TEST(OutputFile, AFullDiskIsAnErrorNamingTheFileAndLeavesNothingBehind) {
    TempDir dir;
    SmallDisk disk(dir / "disk", 64 * 1024);
    write_file(disk / "summary.json", "{}");

    std::string message = error_of([&] { assets::write_file_atomically(disk / "summary.json", bytes_of(std::string(100'000, 'x'))); });
    EXPECT_NE(message.find((disk / "summary.json").string() + ": cannot write the file: "), std::string::npos) << message;
    message = error_of([&] {
        OutputFile out(disk / "audio.wav");
        for (int i = 0; i < 100; ++i) out.write(std::string(1000, 'a'));
        out.commit();
    });
    EXPECT_NE(message.find((disk / "audio.wav").string() + ": cannot write the file: "), std::string::npos) << message;

    EXPECT_EQ(read_file(disk / "summary.json"), "{}");
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(disk.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"summary.json"});
}

// A screenshot is encoded whole before it is written: on a full disk the
// write fails, and no empty or cut PNG is left to pass for one.
TEST(OutputFile, AScreenshotOnAFullDiskIsAnErrorNotAnEmptyPng) {
    TempDir dir;
    vboard::LcdFrame noise;
    std::mt19937 random(7);
    for (auto &level : noise.levels) level = static_cast<uint8_t>(random() % 16);  // about 38 KB as PNG
    {
        SmallDisk disk(dir / "disk", 16 * 1024);
        const std::string message = error_of([&] { vboard::save_png(disk / "final.png", noise); });
        EXPECT_NE(message.find((disk / "final.png").string() + ": cannot write the file: "), std::string::npos) << message;
        EXPECT_TRUE(fs::is_empty(disk.path()));
    }

    vboard::save_png(dir / "final.png", noise);
    EXPECT_EQ(vboard::load_png(dir / "final.png"), std::optional(noise)) << "the same picture where there is room";
}

}  // namespace
