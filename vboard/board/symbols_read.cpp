// Reading the board image's symbols and line table with elfutils' libelf and
// libdw (the lookups are symbols.cpp).
#include "board/symbols.h"

#include "board/elf.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace vboard {

namespace {

// A name that does not demangle, such as a C function's, comes back as it stands. The demangler
// allocates with malloc, hence std::free as the deleter.
std::string demangle(const char *name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct File {
    int fd;
    explicit File(const std::filesystem::path &path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
};

}  // namespace

// The line table and the inlined calls of each compilation unit, into `s`.
class Symbols::LineReader {
public:
    LineReader(Symbols &s, const std::vector<std::pair<uint64_t, uint64_t>> &code) : s_(s), code_(code) {}

    void unit(Dwarf_Die &cu) {
        // A relative name (a build through ccache's base folder) is relative to the unit's folder.
        Dwarf_Attribute attr;
        // Set before any row is read, since file() joins relative names to it; null when the unit
        // has no such attribute.
        comp_dir_ = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
        Dwarf_Lines *lines = nullptr;
        size_t n = 0;
        if (dwarf_getsrclines(&cu, &lines, &n) != 0) return;
        // A sequence outside the code is a function the link dropped (left at address 0).
        bool keep = false, starts = true;
        for (size_t i = 0; i < n; ++i) {
            Dwarf_Line *l = dwarf_onesrcline(lines, i);
            Dwarf_Addr addr = 0;
            int lineno = 0;
            bool end = false;
            const char *src = dwarf_linesrc(l, nullptr, nullptr);
            if (l == nullptr || dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &lineno) != 0 ||
                dwarf_lineendsequence(l, &end) != 0 || src == nullptr) {
                continue;
            }
            // Decided at the first row of a sequence and held to its end row, whose address is one
            // past the code and could fail in_code() by itself.
            if (starts) keep = in_code(addr);
            starts = end;
            if (keep) s_.rows_.push_back(Row{static_cast<uint32_t>(addr), file(src), static_cast<unsigned>(lineno), end});
        }
        Dwarf_Files *files = nullptr;
        size_t nfiles = 0;
        if (dwarf_getsrcfiles(&cu, &files, &nfiles) == 0) scopes(cu, files, nfiles, 0);
    }

private:
    static constexpr int kMaxDepth = 64;  // scopes nest a few deep; a hostile file no deeper than this

    bool in_code(uint64_t addr) const {
        return std::ranges::any_of(code_, [addr](const auto &c) { return addr >= c.first && addr < c.second; });
    }

    // Gives each distinct name one index: the map remembers it, and the path is appended to files_
    // at that same position, so neither may grow without the other.
    uint32_t file(const char *src) {
        const auto [it, added] = index_.emplace(src, static_cast<uint32_t>(s_.files_.size()));
        if (added) {
            std::filesystem::path name(src);
            if (name.is_relative() && comp_dir_ != nullptr) name = std::filesystem::path(comp_dir_) / name;
            s_.files_.push_back(name.lexically_normal().string());
        }
        return it->second;
    }

    // The outermost inlined calls below `die`: their code is charged to the line that calls them.
    void scopes(Dwarf_Die &die, Dwarf_Files *files, size_t nfiles, int depth) {
        Dwarf_Die child;
        // dwarf_child gives a nonzero result both for an entry without children and on an error;
        // either way this branch of the tree ends here.
        if (depth > kMaxDepth || dwarf_child(&die, &child) != 0) return;
        do {
            // Other entries are searched deeper, but an inlined call is not: calls inlined within
            // it belong to the outermost one, which keeps the ranges in inlined_ from overlapping.
            if (dwarf_tag(&child) != DW_TAG_inlined_subroutine) {
                scopes(child, files, nfiles, depth + 1);
                continue;
            }
            Dwarf_Attribute attr;
            Dwarf_Word call_file = 0, call_line = 0;
            // The call's file is an index into this unit's file table, so it is checked against
            // nfiles before use; a call without file or line is left out.
            if (dwarf_formudata(dwarf_attr(&child, DW_AT_call_file, &attr), &call_file) != 0 ||
                dwarf_formudata(dwarf_attr(&child, DW_AT_call_line, &attr), &call_line) != 0 || call_file >= nfiles) {
                continue;
            }
            const char *src = dwarf_filesrc(files, call_file, nullptr, nullptr);
            if (src == nullptr) continue;
            Dwarf_Addr base = 0, low = 0, high = 0;
            // One call's code can lie in several pieces. dwarf_ranges returns the offset to
            // continue from, 0 after the last piece and a negative number on an error, so both end
            // the loop.
            for (ptrdiff_t at = 0; (at = dwarf_ranges(&child, at, &base, &low, &high)) > 0;) {
                if (high > low && in_code(low)) {
                    s_.inlined_.push_back(Inlined{static_cast<uint32_t>(low), static_cast<uint32_t>(high), file(src),
                                                           static_cast<unsigned>(call_line)});
                }
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    Symbols &s_;
    const std::vector<std::pair<uint64_t, uint64_t>> &code_;
    const char *comp_dir_ = nullptr;
    std::map<std::string, uint32_t> index_;
};

Symbols Symbols::read(const std::filesystem::path &path) {
    // Declared before the Elf handle, so that it is destroyed after it: the descriptor stays open
    // as long as libelf may read from it.
    const File file(path);
    if (file.fd < 0) throw ElfError(path.string() + ": cannot be opened");
    // libelf wants its version agreed on before elf_begin, which fails otherwise.
    elf_version(EV_CURRENT);
    const std::unique_ptr<Elf, decltype(&elf_end)> elf(elf_begin(file.fd, ELF_C_READ, nullptr), &elf_end);
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        throw ElfError(path.string() + ": not an ELF file (" + elf_errmsg(-1) + ")");
    }
    Symbols s;
    std::map<std::string, uint32_t> names;
    std::vector<std::pair<uint64_t, uint64_t>> code;  // the image's code sections: [start, end)
    for (Elf_Scn *scn = elf_nextscn(elf.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr) continue;
        // Sections that are both loaded and executable. The line reader uses these ranges to tell
        // linked code from what the link dropped, so the loop must end before the DWARF is read.
        if ((shdr.sh_flags & SHF_ALLOC) != 0 && (shdr.sh_flags & SHF_EXECINSTR) != 0) {
            code.emplace_back(shdr.sh_addr, shdr.sh_addr + shdr.sh_size);
        }
        if (shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (data == nullptr) continue;
        const size_t count = shdr.sh_size / shdr.sh_entsize;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
            // A symbol table's sh_link is the index of the section with its names.
            const char *name = elf_strptr(elf.get(), shdr.sh_link, sym.st_name);
            if (name == nullptr || *name == '\0' || *name == '$') continue;  // ARM mapping symbols ($a, $d, $t)
            const auto value = static_cast<uint32_t>(sym.st_value);
            if (GELF_ST_TYPE(sym.st_info) == STT_FUNC) {
                // Bit 0 of a Thumb function's symbol is cleared here, 0x0c100535 becoming
                // 0x0c100534, so that a PC compares directly; the entry in names keeps the value
                // as it is.
                s.functions_.push_back(Function{value & ~1u, static_cast<uint32_t>(sym.st_size), demangle(name)});
            }
            if (GELF_ST_TYPE(sym.st_info) != STT_FILE && GELF_ST_TYPE(sym.st_info) != STT_SECTION) {
                // Where several symbols share a name, as static functions of different files can,
                // the first one stays. The map's order is what address_of() searches by.
                names.emplace(name, value);
            }
        }
    }
    std::ranges::sort(s.functions_, {}, &Function::addr);
    s.names_.assign(names.begin(), names.end());

    // Null for an image without debug information; rows_ and inlined_ then stay empty and
    // line_at() finds nothing.
    if (Dwarf *dwarf = dwarf_begin_elf(elf.get(), DWARF_C_READ, nullptr)) {
        LineReader reader(s, code);
        Dwarf_Off offset = 0, next = 0;
        size_t header = 0;
        while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
            Dwarf_Die cu;
            // The unit's top entry follows its header, hence offset + header; next is where the
            // following unit starts.
            if (dwarf_offdie(dwarf, offset + header, &cu) != nullptr) reader.unit(cu);
            offset = next;
        }
        // What the reader kept in `s` are copies, so the DWARF data may go now, ahead of the ELF
        // handle it was opened on.
        dwarf_end(dwarf);
    }
    std::ranges::sort(s.inlined_, {}, &Inlined::low);
    // By address; at one address a sequence's start wins over the end of the one before.
    std::ranges::stable_sort(s.rows_, [](const Row &a, const Row &b) {
        return a.addr != b.addr ? a.addr < b.addr : a.end && !b.end;
    });
    return s;
}

}  // namespace vboard
