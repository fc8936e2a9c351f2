// The board image's names for its addresses: the function that holds a PC
// (from the ELF's symbol table, demangled) and the source line (from the DWARF
// line table; the code of a function inlined into another is charged to the
// line of the call, so a register access names the driver's line, not the
// register layer's), read once with elfutils' libelf and libdw. A PC outside every
// function, or an image built without -g, has no name or no line: the lookups
// say so rather than guess.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

class Symbols {
public:
    struct Function {
        uint32_t addr;  // Thumb bit cleared
        uint32_t size;
        std::string name;  // demangled
    };
    struct Line {
        std::string file;  // as the compiler named it (an absolute path for this tree's builds)
        unsigned line;
    };

    // Throws ElfError (elf.h) when the file is no ELF libelf can read.
    static Symbols read(const std::filesystem::path &elf);
    Symbols() = default;

    const Function *function_at(uint32_t pc) const;
    std::optional<Line> line_at(uint32_t pc) const;
    // The value of a symbol of the image (a function, an object or a linker
    // script's symbol such as _code_start).
    std::optional<uint32_t> address_of(std::string_view name) const;
    const std::vector<Function> &functions() const { return functions_; }
    // Every line the line table names, once each, by file and line.
    std::vector<Line> lines() const;

    // "0x0c100534 in uart_putch(char) at firmware/BSP/src/uart.cpp:45": the
    // file relative to the current folder when it lies below it; the parts
    // that are not known are left out.
    std::string describe(uint32_t pc) const;
    // A line's file as describe() shows it: below the current folder, else from
    // the image's firmware/ folder on when it was compiled in another tree (the
    // compiler cache shares objects between clones, with their folders), else whole.
    static std::string shown_file(const std::string &file);

private:
    class LineReader;
    struct Row {
        uint32_t addr;
        uint32_t file;  // index into files_
        unsigned line;
        bool end;  // the first address past a sequence
    };
    std::vector<Function> functions_;  // by address
    std::vector<std::pair<std::string, uint32_t>> names_;  // every named symbol, by name
    std::vector<std::string> files_;
    std::vector<Row> rows_;  // by address
    struct Inlined {  // the code of an outermost inlined call: [low, high)
        uint32_t low, high;
        uint32_t file;
        unsigned line;  // of the call
    };
    std::vector<Inlined> inlined_;  // by address; they do not overlap
};

}  // namespace vboard
