// A reader for the board image: 32-bit little-endian ARM ELF executables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

struct ElfImage {
    uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::map<std::string, uint32_t> symbols;

    const ElfSection *section(const std::string &name) const;
    std::optional<uint32_t> symbol(const std::string &name) const;
    // Bytes of the loaded image at load address `lma` (from the segments' file contents).
    std::vector<uint8_t> load_bytes(uint32_t lma, uint32_t n) const;
};

// Throws ElfError naming the file and what is wrong.
ElfImage read_elf(const std::filesystem::path &path);

}  // namespace vboard
