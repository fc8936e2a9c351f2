// The board image reader: a small image built here is read back whole, and
// each hostile or broken header is refused, naming what is wrong, before any
// segment is copied.
#include "board/elf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBase = 0x0c100000;
// File offsets of the parts, which must not overlap. The section names take 33 bytes from 0x110
// and end at 0x131, below the symbol table at 0x140; its two entries of 16 bytes end exactly at
// 0x160.
constexpr uint32_t kCode = 0x100, kShstr = 0x110, kSymtab = 0x140, kStrtab = 0x160, kShdrs = 0x180;
constexpr char kShstrText[] = "\0.text\0.shstrtab\0.symtab\0.strtab";  // names at 1, 7, 17, 25
constexpr char kStrText[] = "\0_start";                                // _start at 1

// A 32-bit ARM executable: one loadable segment of 16 code bytes at kBase
// (32 in memory), the sections .text, .shstrtab, .symtab (with _start) and .strtab.
std::vector<uint8_t> image() {
    // 0x180 + 5 * 40 = 584 bytes, the file size quoted in the messages of the table below. The
    // zero fill also supplies section 0, symbol 0 and the header fields that are not set here.
    std::vector<uint8_t> f(kShdrs + 5 * 40, 0);
    // Writes the low bytes of v in little-endian order: put(18, 40, 2) stores 0x28, 0x00. The
    // offset is not checked, so it must lie inside the file.
    auto put = [&](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // ELF is one. After the magic come the 32-bit class, little-endian data and version 1.
    std::memcpy(f.data(), "\x7f" "ELF\x01\x01\x01", 7);
    put(16, 2, 2);      // ET_EXEC
    put(18, 40, 2);     // EM_ARM
    put(20, 1, 4);      // version
    put(24, kBase, 4);  // entry
    put(28, 52, 4);     // phoff
    put(32, kShdrs, 4);
    put(40, 52, 2);     // ehsize
    put(42, 32, 2);
    put(44, 1, 2);
    put(46, 40, 2);
    put(48, 5, 2);
    put(50, 2, 2);      // shstrndx
    const size_t ph = 52;
    put(ph, 1, 4);      // PT_LOAD
    put(ph + 4, kCode, 4);
    put(ph + 8, kBase, 4);
    put(ph + 12, kBase, 4);
    // 16 bytes in the file but 32 in memory. The reader reports the two apart, as data.size() and
    // memsz.
    put(ph + 16, 16, 4);
    put(ph + 20, 32, 4);
    for (uint32_t i = 0; i < 16; ++i) f[kCode + i] = static_cast<uint8_t>(0xa0 + i);
    std::memcpy(&f[kShstr], kShstrText, sizeof kShstrText);
    std::memcpy(&f[kStrtab], kStrText, sizeof kStrText);
    // Entry 0 is the null symbol, so _start goes into the second entry, 16 bytes in.
    put(kSymtab + 16, 1, 4);  // symbol 1: _start = kBase
    put(kSymtab + 20, kBase, 4);
    auto section = [&](int n, uint32_t name, uint32_t type, uint32_t addr, uint32_t off, uint32_t size, uint32_t link,
                       uint32_t entsize) {
        const size_t sh = kShdrs + 40 * static_cast<size_t>(n);
        put(sh, name, 4);
        put(sh + 4, type, 4);
        put(sh + 12, addr, 4);
        put(sh + 16, off, 4);
        put(sh + 20, size, 4);
        put(sh + 24, link, 4);
        put(sh + 36, entsize, 4);
    };
    section(1, 1, 1, kBase, kCode, 16, 0, 0);
    // sizeof counts the literal's closing NUL, which ends the last name inside the table.
    section(2, 7, 3, 0, kShstr, sizeof kShstrText, 0, 0);
    // The link, 4, names the section that holds the symbol names, .strtab. The 32 bytes are two
    // entries of 16.
    section(3, 17, 2, 0, kSymtab, 32, 4, 16);
    section(4, 25, 3, 0, kStrtab, sizeof kStrText, 0, 0);
    return f;
}

TEST(Elf, ReadsTheImageBuiltHere) {
    const vboard::ElfImage img = vboard::parse_elf(image(), "kuvo.elf");
    EXPECT_EQ(img.entry, kBase);
    ASSERT_EQ(img.segments.size(), 1u);
    EXPECT_EQ(img.segments[0].paddr, kBase);
    EXPECT_EQ(img.segments[0].memsz, 32u);
    // ASSERT, since data[15] is read next.
    ASSERT_EQ(img.segments[0].data.size(), 16u);
    EXPECT_EQ(img.segments[0].data[15], 0xaf);
    EXPECT_EQ(img.symbol("_start"), kBase);
    ASSERT_NE(img.section(".text"), nullptr);
    EXPECT_EQ(img.section(".text")->size, 16u);
}

// A patch of the good image: the low bytes of value, little-endian, at file offset at.
struct Write {
    size_t at;
    uint64_t value;
    int bytes;
};

struct Hostile {
    const char *what;
    std::vector<Write> writes;  // over the good image
    const char *message;        // after "kuvo.elf: "
    size_t size = 0;            // the image cut to this many bytes (0: whole)
};

void PrintTo(const Hostile &c, std::ostream *os) { *os << c.what; }

class ElfRefused : public ::testing::TestWithParam<Hostile> {};

TEST_P(ElfRefused, NamesWhatIsWrong) {
    const Hostile &c = GetParam();
    std::vector<uint8_t> f = image();
    for (const Write &w : c.writes) {
        // Patches go in before the cut, so their offsets refer to the whole 584-byte image.
        for (int i = 0; i < w.bytes; ++i) f[w.at + static_cast<size_t>(i)] = static_cast<uint8_t>(w.value >> (8 * i));
    }
    if (c.size != 0) f.resize(c.size);
    try {
        vboard::parse_elf(f, "kuvo.elf");
        // Reached only when parse_elf returns without throwing.
        ADD_FAILURE() << "accepted";
    } catch (const vboard::ElfError &e) {
        // The whole text is compared, so a row also fails when a different check refuses the image
        // first. Reordering the reader's checks can therefore change which message a row gets.
        EXPECT_EQ(std::string(e.what()), std::string("kuvo.elf: ") + c.message);
    }
}

// Headers 3 and 4 here must stay .symtab and .strtab, in the order image() writes them.
constexpr size_t kPh = 52, kSymtabHeader = kShdrs + 3 * 40, kStrtabHeader = kShdrs + 4 * 40;

// Rows set extra fields so that only the intended check can fire. The 4 GB segment moves to
// address 0, where 0xffffffff bytes do not pass the end of the address space, leaving the file
// size as the fault. The two segments of 0x200 bytes each fit in 584, but their sum of 1024 does
// not; the second header lies in zero-filled bytes at offset 84, so its fields are written out.
// Overwriting the last NUL of .strtab leaves 7 bytes from offset 1 without an end.
INSTANTIATE_TEST_SUITE_P(
    Table, ElfRefused,
    ::testing::Values(
        Hostile{"cut inside the ELF header", {}, "not an ELF file", 40},
        Hostile{"another machine", {{18, 3, 2}}, "not an ARM executable"},
        Hostile{"65535 program headers of 0 bytes (one header read 65535 times)", {{42, 0, 2}, {44, 65535, 2}},
                "program header entries of 0 bytes, not 32"},
        Hostile{"65535 program headers", {{44, 65535, 2}}, "65535 program headers, more than a board image has (at most 64)"},
        Hostile{"program headers past the end", {{28, 0x240, 4}},
                "the program header table (offset 576, 32 bytes) runs past the end of the file (584 bytes)"},
        Hostile{"section headers of 0 bytes", {{46, 0, 2}}, "section header entries of 0 bytes, not 40"},
        Hostile{"1000 section headers", {{48, 1000, 2}},
                "the section header table (offset 384, 40000 bytes) runs past the end of the file (584 bytes)"},
        Hostile{"a segment past the end of the file", {{kPh + 4, 0x240, 4}},
                "segment 0 (offset 576, 16 bytes) runs past the end of the file (584 bytes)"},
        Hostile{"a segment of 4 GB in the file", {{kPh + 16, 0xffffffff, 4}, {kPh + 20, 0xffffffff, 4}, {kPh + 8, 0, 4},
                                                  {kPh + 12, 0, 4}},
                "segment 0 (offset 256, 4294967295 bytes) runs past the end of the file (584 bytes)"},
        Hostile{"two segments over the same bytes, more than the file",
                {{44, 2, 2}, {kPh + 4, 0, 4}, {kPh + 16, 0x200, 4}, {kPh + 20, 0x200, 4}, {kPh + 32, 1, 4},
                 {kPh + 36, 0, 4}, {kPh + 40, kBase, 4}, {kPh + 44, kBase, 4}, {kPh + 48, 0x200, 4}, {kPh + 52, 0x200, 4}},
                "the segments hold more bytes than the file"},
        Hostile{"a segment that wraps the address space", {{kPh + 12, 0xfffffff0, 4}},
                "segment 0 runs past the end of the 32-bit address space"},
        Hostile{"more file bytes than memory bytes", {{kPh + 20, 8, 4}}, "segment 0 has more file bytes than memory bytes"},
        Hostile{"the entry point outside the segments", {{24, 0x0c200000, 4}},
                "the entry point 0x0c200000 lies in no loaded segment"},
        Hostile{"a section name table that is not there", {{50, 9, 2}}, "section name table 9 of 5 sections"},
        Hostile{"symbol strings past the end", {{kStrtabHeader + 16, 0x10000, 4}},
                "the symbol table's string table (offset 65536, 8 bytes) runs past the end of the file (584 bytes)"},
        Hostile{"a symbol name outside its table", {{kSymtab + 16, 100, 4}}, "bad symbol name offset 100"},
        Hostile{"a symbol name without its end", {{kStrtab + 7, 'x', 1}},
                "symbol name at offset 1 is not terminated within 7 bytes"},
        Hostile{"symbol entries of 24 bytes", {{kSymtabHeader + 36, 24, 4}}, "symbol entries of 24 bytes, not 16"}));

}  // namespace
