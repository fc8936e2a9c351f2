/*
 * Loads a whole executable into memory and decodes it by the fixed byte offsets of the 32-bit ELF
 * layout. read_elf checks the header first, copies out the loadable segments, walks the section
 * table and last reads the symbol table found on that walk. Header fields, contents and names are
 * fetched through Reader, which checks offsets against the file size and reports trouble as an
 * ElfError with the file name. The resulting ElfImage owns copies of what it holds, so its lookups
 * need neither the file nor the Reader.
 */
#include "elf.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vboard {

namespace {

constexpr uint32_t kPtLoad = 1, kShtSymtab = 2;
constexpr uint16_t kEmArm = 40, kEtExec = 2;

class Reader {
public:
    Reader(std::string file, std::vector<uint8_t> bytes) : file_(std::move(file)), bytes_(std::move(bytes)) {}
    template <typename T>
    T at(uint64_t off, const char *what) const {
        if (off + sizeof(T) > bytes_.size()) fail(std::string("truncated ") + what + " at offset " + std::to_string(off));
        T v;
        // Copied rather than read through a cast pointer, because a file offset need not be
        // aligned for T. The bytes are taken in host order, which matches the file on a
        // little-endian host.
        std::memcpy(&v, bytes_.data() + off, sizeof(T));
        return v;
    }
    std::vector<uint8_t> slice(uint64_t off, uint64_t n, const char *what) const {
        // A zero-length slice at the very end of the file passes and gives an empty vector.
        if (off + n > bytes_.size()) fail(std::string("truncated ") + what + " at offset " + std::to_string(off));
        return {bytes_.begin() + static_cast<long>(off), bytes_.begin() + static_cast<long>(off + n)};
    }
    std::string cstr(uint64_t off, const char *what) const {
        if (off >= bytes_.size()) fail(std::string("bad ") + what + " offset " + std::to_string(off));
        const char *p = reinterpret_cast<const char *>(bytes_.data() + off);
        // The length is capped at the end of the file, so a name without a terminator stops there
        // instead of running past the buffer.
        return std::string(p, strnlen(p, bytes_.size() - off));
    }
    [[noreturn]] void fail(const std::string &what) const { throw ElfError(file_ + ": " + what); }
    size_t size() const { return bytes_.size(); }

private:
    std::string file_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

// The pointer leads into `sections`, so it is good only while the image lives and that vector is
// unchanged. Of several sections with one name, the first is returned.
const ElfSection *ElfImage::section(const std::string &name) const {
    for (const auto &s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

std::optional<uint32_t> ElfImage::symbol(const std::string &name) const {
    auto it = symbols.find(name);
    if (it == symbols.end()) return std::nullopt;
    return it->second;
}

std::vector<uint8_t> ElfImage::load_bytes(uint32_t lma, uint32_t n) const {
    for (const auto &seg : segments) {
        // Both ends are widened to 64 bits so that a range near the top of the address space
        // cannot wrap. With paddr 0x08000000 and 0x100 data bytes, lma 0x080000f0 with n 0x10 just
        // fits and n 0x11 does not.
        if (lma >= seg.paddr && static_cast<uint64_t>(lma) + n <= static_cast<uint64_t>(seg.paddr) + seg.data.size()) {
            auto first = seg.data.begin() + (lma - seg.paddr);
            return {first, first + n};
        }
    }
    // Empty means that no single segment's file bytes cover the range. A range across two
    // segments, or one reaching into a zero-filled tail, ends here too.
    return {};
}

ElfImage read_elf(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ElfError(path.string() + ": cannot open");
    Reader r(path.string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    // 52 bytes is the size of a 32-bit ELF header. Testing it first makes a short file report as
    // no ELF file rather than as truncated.
    if (r.size() < 52 || r.at<uint32_t>(0, "ELF header") != 0x464c457f) r.fail("not an ELF file");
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

    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + static_cast<uint64_t>(i) * phentsize;
        if (r.at<uint32_t>(ph, "program header") != kPtLoad) continue;
        const uint32_t offset = r.at<uint32_t>(ph + 4, "program header");
        ElfSegment seg;
        seg.vaddr = r.at<uint32_t>(ph + 8, "program header");
        seg.paddr = r.at<uint32_t>(ph + 12, "program header");
        const uint32_t filesz = r.at<uint32_t>(ph + 16, "program header");
        seg.memsz = r.at<uint32_t>(ph + 20, "program header");
        // Keeps data.size() at or below memsz, so the zero-filled tail never has a negative
        // length.
        if (filesz > seg.memsz) r.fail("segment " + std::to_string(i) + " has more file bytes than memory bytes");
        seg.data = r.slice(offset, filesz, "segment contents");
        img.segments.push_back(std::move(seg));
    }

    // Segments and entry are enough to load an image, so a file without a section table is
    // accepted, with no sections and no symbols.
    if (shnum == 0) return img;
    const uint64_t strtab_hdr = shoff + static_cast<uint64_t>(shstrndx) * shentsize;
    const uint32_t shstr_off = r.at<uint32_t>(strtab_hdr + 16, "section header");
    uint64_t symtab_off = 0, symtab_size = 0, symstr_off = 0;
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + static_cast<uint64_t>(i) * shentsize;
        ElfSection s;
        s.name = r.cstr(shstr_off + r.at<uint32_t>(sh, "section header"), "section name");
        s.type = r.at<uint32_t>(sh + 4, "section header");
        s.flags = r.at<uint32_t>(sh + 8, "section header");
        s.addr = r.at<uint32_t>(sh + 12, "section header");
        s.size = r.at<uint32_t>(sh + 20, "section header");
        // If there are several symbol tables, the last one is used. Its link field is the index of
        // the section that holds the symbol names.
        if (s.type == kShtSymtab) {
            symtab_off = r.at<uint32_t>(sh + 16, "section header");
            symtab_size = s.size;
            const uint32_t link = r.at<uint32_t>(sh + 24, "section header");
            symstr_off = r.at<uint32_t>(shoff + static_cast<uint64_t>(link) * shentsize + 16, "section header");
        }
        img.sections.push_back(std::move(s));
    }
    // Entries are 16 bytes and a partial one at the end is ignored. Without a symbol table both
    // values are 0 and the loop does not run.
    for (uint64_t off = symtab_off; off + 16 <= symtab_off + symtab_size; off += 16) {
        const uint32_t name = r.at<uint32_t>(off, "symbol");
        if (name == 0) continue;
        // A repeated name keeps the last value. Values are stored as found, so a Thumb function's
        // address has bit 0 set.
        img.symbols[r.cstr(symstr_off + name, "symbol name")] = r.at<uint32_t>(off + 4, "symbol");
    }
    return img;
}

}  // namespace vboard
