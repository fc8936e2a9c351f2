// A reader for the board image: 32-bit little-endian ARM ELF executables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vboard {

class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ElfSegment {      // a PT_LOAD program header and its bytes
    uint32_t vaddr;
    uint32_t paddr;      // load address (LMA)
    uint32_t memsz;
    std::vector<uint8_t> data;  // filesz bytes; the rest up to memsz is zero
};

struct ElfSection {
    std::string name;
    uint32_t addr;
    uint32_t size;
    uint32_t type;
    uint32_t flags;
};

struct ElfObject {  // a function or data object of the symbol table, with its size
    std::string name;
    uint32_t addr;  // a Thumb function's without its bit 0
    uint32_t size;
};

struct ElfImage {
    uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::map<std::string, uint32_t> symbols;
    std::vector<ElfObject> objects;  // by address

    const ElfSection *section(const std::string &name) const;
    std::optional<uint32_t> symbol(const std::string &name) const;
    // "name" or "name+0x1c" for the function or object holding addr; "" for none.
    std::string object_at(uint32_t addr) const;
    // Bytes of the loaded image at load address `lma` (from the segments' file contents).
    std::vector<uint8_t> load_bytes(uint32_t lma, uint32_t n) const;
};

// The largest file read_elf reads: a board image with its debugging
// information is a few hundred KB.
inline constexpr uint64_t kMaxElfBytes = 64u << 20;

// The image in `bytes`, after checking its headers before anything is copied:
// the counts and entry sizes of the header tables, every table, segment and
// string inside the file, the entry point inside a loaded segment. Whether
// the segments fit the board's memory is the loader's check (ArmCpu::load).
// Throws ElfError "NAME: what is wrong".
ElfImage parse_elf(std::span<const uint8_t> bytes, const std::string &name);
// parse_elf of a regular file of at most kMaxElfBytes. Throws ElfError naming the file.
ElfImage read_elf(const std::filesystem::path &path);

}  // namespace vboard
