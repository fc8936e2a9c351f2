// What the fuzz targets share: the input of one run as a file, for readers
// that take a path (written whole, under a name with the reader's extension,
// in a folder of this process's own that is removed at exit), and the rules
// every reader keeps: nothing written outside that folder, a message naming
// the file.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace fuzz {

// A rule broken: the fuzzer saves the input.
[[noreturn]] inline void broken(const std::string &what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// Runs `read` on the input file; it either reads it or throws Error with a
// message that starts with the file's name.
template <typename Error, typename Read>
void reads_or_names_it(const std::filesystem::path &path, Read &&read) {
    try {
        read();
    } catch (const Error &e) {
        if (!std::string(e.what()).starts_with(path.string() + ": ")) {
            broken(std::string("a message without the file's name: ") + e.what());
        }
    }
}

class InputFile {
public:
    // The first of kuvo-fuzz-0, -1, ... that this process creates: the same
    // name on every run in a fresh temporary folder (a random one would put
    // other bytes in front of the fuzzer's comparisons on every run).
    explicit InputFile(const std::string &name) {
        const std::filesystem::path tmp = std::filesystem::temp_directory_path();
        for (int n = 0; dir_.empty(); ++n) {
            const std::filesystem::path dir = tmp / ("kuvo-fuzz-" + std::to_string(n));
            if (mkdir(dir.c_str(), 0700) == 0) {
                dir_ = dir;
            } else if (errno != EEXIST || n == 1000) {
                throw std::runtime_error("cannot make a folder for the fuzz input in " + tmp.string());
            }
        }
        path_ = dir_ / name;
        for (const auto &folder : {std::filesystem::current_path(), tmp}) outside_.emplace(folder, names_in(folder));
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const std::filesystem::path &write(const uint8_t *data, size_t size) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) throw std::runtime_error("cannot write the fuzz input");
        return path_;
    }
    const std::filesystem::path &dir() const { return dir_; }

    // The rule for every target: nothing but this folder was written to. A
    // name that escaped it would land in the current folder or beside it.
    void nothing_outside() const {
        for (const auto &[folder, before] : outside_) {
            for (const std::string &name : names_in(folder)) {
                if (!before.contains(name)) broken((folder / name).string() + " appeared outside " + dir_.string());
            }
        }
    }

private:
    static std::set<std::string> names_in(const std::filesystem::path &folder) {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    std::filesystem::path dir_, path_;
    std::map<std::filesystem::path, std::set<std::string>> outside_;
};

}  // namespace fuzz
