/*
 * Turns the bytes of an executable into an ElfImage that owns copies of what it keeps, and answers
 * lookups on it by section name, symbol, address and load address. read_elf fetches the file and
 * hands it to parse_elf, which checks the file header, then both header tables, then the segments,
 * and last the sections and symbols. Reads go through Reader, whose fail() ends the parse with an
 * ElfError. The order matters: a table's extent is checked before its entries are walked, and a
 * string table's before a name is taken from it.
 */
#include "board/elf.h"

#include "input_file.h"
#include "machine/log.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vboard {

namespace {

constexpr uint32_t kPtLoad = 1, kShtSymtab = 2;
constexpr unsigned kSttObject = 1, kSttFunc = 2;

// __cxa_demangle returns a malloc'd buffer, hence the free deleter. A name it cannot demangle,
// such as a plain C one, comes back unchanged.
std::string demangled(const std::string &name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && d ? std::string(d.get()) : name;
}
constexpr uint16_t kEmArm = 40, kEtExec = 2;
constexpr uint16_t kEhdrBytes = 52, kPhdrBytes = 32, kShdrBytes = 40, kSymBytes = 16;

// Far above what a board image holds (3 segments, 20 sections, about 500
// symbols), low enough that a hostile header cannot make the reader copy or
// look up without end.
constexpr uint16_t kMaxProgramHeaders = 64;
constexpr uint16_t kMaxSections = 1024;
constexpr uint64_t kMaxSymbols = 1u << 16;
// Counts the terminating NUL, so the longest name accepted has 1023 characters.
constexpr uint64_t kMaxNameBytes = 1024;

// Holds a view of the bytes, not a copy: they must outlive the Reader.
class Reader {
public:
    Reader(std::string file, std::span<const uint8_t> bytes) : file_(std::move(file)), bytes_(bytes) {}
    template <typename T>
    T at(uint64_t off, const char *what) const {
        if (off + sizeof(T) > bytes_.size()) fail(std::string("truncated ") + what + " at offset " + std::to_string(off));
        T v;
        // Copied rather than cast, since an offset taken from the file need not be aligned for T.
        std::memcpy(&v, bytes_.data() + off, sizeof(T));
        return v;
    }
    // n bytes at `off`, all inside the file.
    void require(uint64_t off, uint64_t n, const std::string &what) const {
        // Written as a subtraction so that no sum can wrap; the first test keeps the subtraction
        // itself from wrapping. Zero bytes exactly at the end of the file pass.
        if (off > bytes_.size() || n > bytes_.size() - off) {
            fail(what + " (offset " + std::to_string(off) + ", " + std::to_string(n) + " bytes) runs past the end of the file (" +
                 std::to_string(bytes_.size()) + " bytes)");
        }
    }
    std::vector<uint8_t> slice(uint64_t off, uint64_t n, const std::string &what) const {
        require(off, n, what);
        return {bytes_.begin() + static_cast<long>(off), bytes_.begin() + static_cast<long>(off + n)};
    }
    // The NUL-terminated name at `off` of a string table of `table_size` bytes at `table`.
    std::string name(uint64_t table, uint64_t table_size, uint64_t off, const char *what) const {
        // The caller must already have had the table checked with require(): only the offset
        // within it is tested here. It also leaves at least one byte of room below.
        if (off >= table_size) fail(std::string("bad ") + what + " offset " + std::to_string(off));
        const uint64_t room = std::min(table_size - off, kMaxNameBytes);
        const char *p = reinterpret_cast<const char *>(bytes_.data() + table + off);
        const size_t n = strnlen(p, room);
        // strnlen returns the full room when it met no NUL. With a table of 20 bytes and offset 15
        // the room is 5, so a name of up to 4 characters passes.
        if (n == room) fail(std::string(what) + " at offset " + std::to_string(off) + " is not terminated within " +
                            std::to_string(room) + " bytes");
        return std::string(p, n);
    }
    [[noreturn]] void fail(const std::string &what) const { throw ElfError(file_ + ": " + what); }
    uint64_t size() const { return bytes_.size(); }

private:
    std::string file_;
    std::span<const uint8_t> bytes_;
};

// A table of `count` entries of `entsize` bytes at `off`: the entry size the
// format gives, and the whole table inside the file.
void check_table(const Reader &r, const char *what, uint64_t off, uint32_t count, uint32_t entsize, uint32_t expected,
                 uint32_t max_count) {
    // Without entries the offset and entry size are not looked at, so a file that has no such
    // table may hold anything there.
    if (count == 0) return;
    // parse_elf steps through the tables by its own constants, so another entry size would make it
    // read the wrong fields.
    if (entsize != expected) {
        r.fail(std::string(what) + " entries of " + std::to_string(entsize) + " bytes, not " + std::to_string(expected));
    }
    if (count > max_count) {
        r.fail(std::to_string(count) + " " + what + "s, more than a board image has (at most " + std::to_string(max_count) +
               ")");
    }
    r.require(off, static_cast<uint64_t>(count) * entsize, std::string("the ") + what + " table");
}

}  // namespace

const ElfSection *ElfImage::section(const std::string &name) const {
    for (const auto &s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Relies on objects being sorted by address. upper_bound gives the first object beyond addr, and
// the walk goes back from there, past objects that end before addr, because a larger one that
// starts earlier may still enclose it. For an object at 0x100 of size 0x40, address 0x11c gives
// "+0x1c".
std::string ElfImage::object_at(uint32_t addr) const {
    auto it = std::upper_bound(objects.begin(), objects.end(), addr,
                               [](uint32_t a, const ElfObject &o) { return a < o.addr; });
    while (it != objects.begin()) {
        --it;
        if (addr - it->addr >= it->size) continue;
        if (addr == it->addr) return it->name;
        char offset[16];
        std::snprintf(offset, sizeof offset, "+0x%x", addr - it->addr);
        return it->name + offset;
    }
    return "";
}

std::optional<uint32_t> ElfImage::symbol(const std::string &name) const {
    auto it = symbols.find(name);
    if (it == symbols.end()) return std::nullopt;
    return it->second;
}

// The range must lie within the file bytes of a single segment; one that spans two, or reaches
// into the zero-filled tail, gives an empty vector. The sums are 64-bit so that a range near the
// top of the address space cannot wrap.
std::vector<uint8_t> ElfImage::load_bytes(uint32_t lma, uint32_t n) const {
    for (const auto &seg : segments) {
        if (lma >= seg.paddr && static_cast<uint64_t>(lma) + n <= static_cast<uint64_t>(seg.paddr) + seg.data.size()) {
            auto first = seg.data.begin() + (lma - seg.paddr);
            return {first, first + n};
        }
    }
    return {};
}

ElfImage parse_elf(std::span<const uint8_t> bytes, const std::string &name) {
    const Reader r(name, bytes);
    if (r.size() < kEhdrBytes || r.at<uint32_t>(0, "ELF header") != 0x464c457f) r.fail("not an ELF file");
    if (r.at<uint8_t>(4, "ELF header") != 1) r.fail("not a 32-bit ELF file");
    if (r.at<uint8_t>(5, "ELF header") != 1) r.fail("not a little-endian ELF file");
    if (r.at<uint16_t>(16, "ELF header") != kEtExec) r.fail("not an executable");
    if (r.at<uint16_t>(18, "ELF header") != kEmArm) r.fail("not an ARM executable");

    ElfImage img;
    img.entry = r.at<uint32_t>(24, "ELF header");
    const uint32_t phoff = r.at<uint32_t>(28, "ELF header"), shoff = r.at<uint32_t>(32, "ELF header");
    const uint16_t phentsize = r.at<uint16_t>(42, "ELF header"), phnum = r.at<uint16_t>(44, "ELF header");
    const uint16_t shentsize = r.at<uint16_t>(46, "ELF header"), shnum = r.at<uint16_t>(48, "ELF header");
    const uint16_t shstrndx = r.at<uint16_t>(50, "ELF header");
    check_table(r, "program header", phoff, phnum, phentsize, kPhdrBytes, kMaxProgramHeaders);
    check_table(r, "section header", shoff, shnum, shentsize, kShdrBytes, kMaxSections);

    uint64_t file_bytes = 0;
    bool entry_loaded = false;
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + static_cast<uint64_t>(i) * kPhdrBytes;
        if (r.at<uint32_t>(ph, "program header") != kPtLoad) continue;
        const std::string what = "segment " + std::to_string(i);
        const uint32_t offset = r.at<uint32_t>(ph + 4, "program header");
        ElfSegment seg;
        seg.vaddr = r.at<uint32_t>(ph + 8, "program header");
        seg.paddr = r.at<uint32_t>(ph + 12, "program header");
        const uint32_t filesz = r.at<uint32_t>(ph + 16, "program header");
        seg.memsz = r.at<uint32_t>(ph + 20, "program header");
        if (filesz > seg.memsz) r.fail(what + " has more file bytes than memory bytes");
        // A segment may end exactly at 4 GiB: 0xffffff00 plus 0x100 passes, plus 0x101 does not.
        if (static_cast<uint64_t>(seg.paddr) + seg.memsz > (1ull << 32) ||
            static_cast<uint64_t>(seg.vaddr) + seg.memsz > (1ull << 32)) {
            r.fail(what + " runs past the end of the 32-bit address space");
        }
        r.require(offset, filesz, what);
        // Segments may name the same file bytes, so each can fit while together they ask for far
        // more copying. Two of 600 bytes in a 1000-byte file are refused at the second, before it
        // is copied.
        file_bytes += filesz;
        if (file_bytes > r.size()) r.fail("the segments hold more bytes than the file");
        seg.data = r.slice(offset, filesz, what);
        // The entry is a virtual address, so it is compared with vaddr, not paddr. Testing the
        // lower bound first keeps the difference from wrapping.
        entry_loaded = entry_loaded || (img.entry >= seg.vaddr && img.entry - seg.vaddr < seg.memsz);
        img.segments.push_back(std::move(seg));
    }
    // Also refuses a file without any loadable segment.
    if (!entry_loaded) r.fail("the entry point " + hex(img.entry) + " lies in no loaded segment");

    // An image without section headers is still valid; its sections, symbols and objects stay
    // empty.
    if (shnum == 0) return img;
    if (shstrndx >= shnum) r.fail("section name table " + std::to_string(shstrndx) + " of " + std::to_string(shnum) + " sections");
    // A section's type, name and extent in the file; a string table's extent is checked where it is used.
    struct Header {
        uint64_t at;
        uint32_t offset, size;
    };
    // Does not check the index, which must be below shnum; check_table has shown that such headers
    // lie inside the file.
    auto header = [&](uint64_t index) {
        const uint64_t sh = shoff + index * kShdrBytes;
        return Header{sh, r.at<uint32_t>(sh + 16, "section header"), r.at<uint32_t>(sh + 20, "section header")};
    };
    // The index may come straight from a header field, so it is checked before header() uses it.
    // The extent is checked here too, as Reader::name requires.
    auto string_table = [&](uint64_t index, const char *what) {
        if (index >= shnum) r.fail(std::string(what) + " names section " + std::to_string(index) + " of " + std::to_string(shnum));
        const Header h = header(index);
        r.require(h.offset, h.size, what);
        return h;
    };
    const Header shstr = string_table(shstrndx, "the section name table");
    uint64_t symtab_off = 0, symtab_size = 0;
    Header symstr{0, 0, 0};
    for (uint32_t i = 0; i < shnum; ++i) {
        const Header h = header(i);
        ElfSection s;
        s.name = r.name(shstr.offset, shstr.size, r.at<uint32_t>(h.at, "section header"), "section name");
        s.type = r.at<uint32_t>(h.at + 4, "section header");
        s.flags = r.at<uint32_t>(h.at + 8, "section header");
        s.addr = r.at<uint32_t>(h.at + 12, "section header");
        s.size = h.size;
        if (s.type == kShtSymtab) {
            const uint32_t entsize = r.at<uint32_t>(h.at + 36, "section header");
            if (entsize != kSymBytes) r.fail("symbol entries of " + std::to_string(entsize) + " bytes, not 16");
            if (h.size / kSymBytes > kMaxSymbols) {
                r.fail(std::to_string(h.size / kSymBytes) + " symbols, more than a board image has (at most " +
                       std::to_string(kMaxSymbols) + ")");
            }
            r.require(h.offset, h.size, "the symbol table");
            // Only noted here and read after the loop. With several symbol tables the last one
            // counts.
            symtab_off = h.offset;
            symtab_size = h.size;
            symstr = string_table(r.at<uint32_t>(h.at + 24, "section header"), "the symbol table's string table");
        }
        img.sections.push_back(std::move(s));
    }
    // Without a symbol table both values are 0 and the loop does not run. An incomplete last entry
    // is left out: 40 bytes give two symbols.
    for (uint64_t off = symtab_off; off + kSymBytes <= symtab_off + symtab_size; off += kSymBytes) {
        const uint32_t name_off = r.at<uint32_t>(off, "symbol");
        if (name_off == 0) continue;
        const std::string name = r.name(symstr.offset, symstr.size, name_off, "symbol name");
        const auto value = r.at<uint32_t>(off + 4, "symbol");
        // The value is kept as stored, with a Thumb function's bit 0, and a repeated name keeps
        // its last value. The objects below keep both entries.
        img.symbols[name] = value;
        const auto size = r.at<uint32_t>(off + 8, "symbol");
        // The low four bits are the type, the high four the binding: 0x12 is a global function,
        // type 2.
        const unsigned type = r.at<uint8_t>(off + 12, "symbol") & 0xfu;
        if ((type == kSttObject || type == kSttFunc) && size != 0) {
            // Bit 0 marks Thumb code and is no part of the address. Left in, 0x101 would put the
            // function's first byte, 0x100, outside it.
            img.objects.push_back(ElfObject{demangled(name), type == kSttFunc ? value & ~1u : value, size});
        }
    }
    // object_at's binary search needs this order.
    std::sort(img.objects.begin(), img.objects.end(), [](const ElfObject &a, const ElfObject &b) { return a.addr < b.addr; });
    return img;
}

ElfImage read_elf(const std::filesystem::path &path) {
    try {
        return parse_elf(assets::read_bounded_file(path, kMaxElfBytes, "a board image may be"), path.string());
    } catch (const assets::InputFileError &e) {
        // Rethrown so that callers have one error type to catch; an ElfError from parse_elf passes
        // through as it is.
        throw ElfError(e.what());
    }
}

}  // namespace vboard
