// A value change dump (IEEE 1364 VCD, as GTKWave reads it) written as a run
// goes: signals declared in scopes, then their values at time 0 and every
// change after, in picoseconds of virtual time. The file is written under a
// temporary name and takes its name when finished (output_file.h), so a file
// of that name is always whole.
#pragma once

#include "machine/clock.h"
#include "output_file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

class VcdWriter {
public:
    // Throws std::runtime_error naming `path` when it cannot be written.
    explicit VcdWriter(std::filesystem::path path);
    // Finishes the file if finish() was not called (errors are then lost).
    ~VcdWriter();
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // Before start(): a signal of `width` bits (1..64) in `scope`; returns its index.
    size_t declare(std::string scope, std::string name, unsigned width);
    // Ends the declarations and dumps the initial values at `time`.
    void start(Picos time, const std::vector<uint64_t> &values);
    // Signal `index` takes `value` at `time` (never earlier than the last change).
    void change(Picos time, size_t index, uint64_t value);
    // Flushes and gives the file its name; throws naming it on failure.
    void finish();

private:
    struct Var {
        std::string scope, name, id;
        unsigned width;
    };
    void put_value(const Var &var, uint64_t value);
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));

    std::unique_ptr<assets::OutputFile> file_;  // none once finished
    std::vector<Var> vars_;
    Picos time_ = 0;
    bool started_ = false;
};

}  // namespace vboard
