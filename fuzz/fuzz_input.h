// What the fuzz targets share: the input of one run as a file, for readers
// that take a path (written whole, under a name with the reader's extension,
// in a folder of this process's own that is removed at exit), and the rules
// every reader keeps.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    explicit InputFile(const std::string &name) {
        std::string dir = (std::filesystem::temp_directory_path() / "kuvo-fuzz-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot make a folder for the fuzz input");
        dir_ = dir;
        path_ = dir_ / name;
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

private:
    std::filesystem::path dir_, path_;
};

}  // namespace fuzz
