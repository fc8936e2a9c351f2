// The board image as the loader sees it: placement, the on-chip SRAM table
// carried in the image, and the image symbols.
#include "built_board.h"
#include "board/elf.h"
#include "board/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Checks the built board image from outside: the addresses and symbols in the ELF, the bytes of
// the flat binary, and the reader that turns a PC into a function and a source line. The fixture
// parses the ELF anew for each test, and the tests look up symbols by name through it, comparing
// them with fixed addresses or with each other. The expected track table is encoded here by hand
// and compared with both the ELF's load bytes and the binary. Both files must have been built
// beforehand.
const std::string kElf = (built::board_dir() / "kuvo.elf").string();
const std::string kBin = (built::board_dir() / "kuvo.bin").string();

struct InitialTrack {
    uint32_t saddr, eaddr;
    uint8_t loop;
    // Must hold at least 32 characters, one for each step, because the encoder reads indexes 0 to
    // 31 without looking for the end.
    const char *pattern;
};

// The initial table, written out independently of the firmware's source.
constexpr std::array<InitialTrack, 16> kTable = {{
    {0x0c400000, 0x0c40e790, 1, "00000000000000001001000000000000"},
    {0x0c420000, 0x0c42ef7c, 1, "00000000100100000000000010010000"},
    {0x0c440000, 0x0c44f4d0, 1, "10010000000000000000000000000000"},
    {0, 0, 0, "01001000100001000000100000000000"},
    {0x0c460000, 0x0c470a78, 1, "10000000000000000000001000000000"},
    {0x0c480000, 0x0c4909c0, 1, "00010000000000000001000000000000"},
    {0x0c4a0000, 0x0c4b0168, 1, "00000010000010001000000000000000"},
    {0, 0, 1, "10000001000001000000000000000000"},
    {0x0c4c0000, 0x0c4d1330, 0, "00000000000000000000000000000000"},
    {0x0c4e0000, 0x0c4e1338, 1, "00100010001000100010001000100010"},
    {0x0c500000, 0x0c50884c, 1, "00100010001000100010001000100010"},
    {0, 0, 0, "10000000000100000000000000010000"},
    {0x0c520000, 0x0c524748, 1, "10001000100010001000100010001000"},
    {0x0c540000, 0x0c5427a0, 1, "01000000010000000100000001000000"},
    {0x0c560000, 0x0c564434, 1, "00001000000010000000100000001000"},
    {0x0c580000, 0x0c5d3904, 0, "00000000000000000000000000000000"},
}};

// Encodes kTable as the firmware lays it out in memory: 16 records of 48 bytes, 768 in all.
std::vector<uint8_t> expected_table_bytes() {
    std::vector<uint8_t> bytes;
    for (const InitialTrack &t : kTable) {
        // Zero-filled, so the third pointer (bytes 8 to 11), the first two flags (12 and 13) and
        // the padding (47) are expected to be zero in the image too.
        std::array<uint8_t, 48> rec{};  // 3 pointers, 3 flags, 32 steps, 1 byte of padding
        // Copies the host's byte order, so the comparison holds only where host and image agree on
        // it.
        std::memcpy(&rec[0], &t.saddr, 4);
        std::memcpy(&rec[4], &t.eaddr, 4);
        rec[14] = t.loop;
        for (int k = 0; k < 32; ++k) rec[static_cast<size_t>(15 + k)] = t.pattern[k] == '1' ? 1 : 0;
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    return bytes;
}

class BoardImage : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on an empty img.
    void SetUp() override {
        if (!std::ifstream(kElf)) FAIL() << kElf << " is missing: build the board image first (make board)";
        img = vboard::read_elf(kElf);
    }
    // A missing symbol fails the test by name but yields 0, and the test goes on; ASSERT cannot be
    // used in a function that returns a value.
    uint32_t sym(const char *name) {
        auto v = img.symbol(name);
        EXPECT_TRUE(v.has_value()) << "symbol " << name;
        return v.value_or(0);
    }
    vboard::ElfImage img;
};

TEST_F(BoardImage, LoadsAt0x0c100000) {
    EXPECT_EQ(sym("_code_start"), 0x0c100000u);
    EXPECT_EQ(img.entry, 0x0c100000u);
    ASSERT_FALSE(img.segments.empty());
    uint32_t lowest = UINT32_MAX;
    // The physical address is where a segment is loaded, which can differ from where it runs, as
    // .spdata shows.
    for (const auto &s : img.segments) lowest = std::min(lowest, s.paddr);
    EXPECT_EQ(lowest, 0x0c100000u);
}

TEST_F(BoardImage, TrackTableRunsFromSramWithItsInitialBytesInTheImage) {
    const vboard::ElfSection *sp = img.section(".spdata");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->addr, 0x10000000u);
    EXPECT_EQ(sym("tracks"), 0x10000000u);
    // The table has two addresses: it runs at 0x10000000, but its initial bytes lie at this load
    // address inside the image.
    const uint32_t lma = sym("_spdata_load");
    EXPECT_GE(lma, 0x0c100000u);
    EXPECT_LT(lma, sym("_image_end"));
    const std::vector<uint8_t> expected = expected_table_bytes();
    EXPECT_EQ(img.load_bytes(lma, static_cast<uint32_t>(expected.size())), expected);

    std::ifstream bin(kBin, std::ios::binary);
    ASSERT_TRUE(bin) << kBin;
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(bin)), {});
    // Also guards the comparison below: were lma under the base, the unsigned subtraction would
    // wrap to a huge offset and stop the test here.
    ASSERT_GE(raw.size(), lma - 0x0c100000u + expected.size()) << "kuvo.bin carries the table";
    // The binary starts at 0x0c100000, so a load address of 0x0c108000 would be file offset
    // 0x8000.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), raw.begin() + (lma - 0x0c100000u)));
}

TEST_F(BoardImage, ImageSymbolsAreConsistent) {
    EXPECT_EQ(sym("_code_end"), sym("_data_start"));
    EXPECT_EQ(sym("_data_end"), sym("_image_end"));
    EXPECT_EQ(sym("_code_size"), sym("_code_end") - sym("_code_start"));
    const vboard::ElfSection *fb = img.section(".lcdbuffer");
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->size, 38400u);
    EXPECT_EQ(fb->addr % 2, 0u);
    // Shifting by 22 gives the 4 MB bank number of the first and last byte. A buffer at 0x0c3ff000
    // would end at 0x0c4085ff, banks 0x30 and 0x31, and fail.
    EXPECT_EQ(fb->addr >> 22, (fb->addr + fb->size - 1) >> 22) << "inside one 4 MB bank";
    uint32_t data_sections = 0;
    for (const char *name : {".rodata", ".data", ".spdata", ".spvars", ".bss"}) {
        const vboard::ElfSection *s = img.section(name);
        ASSERT_NE(s, nullptr) << name;
        data_sections += s->size;
    }
    EXPECT_EQ(sym("_data_size"), data_sections) << "the data sections' sum, without the padding before .lcdbuffer";
    EXPECT_EQ(sym("_total_size"), sym("_code_size") + sym("_data_size"));
    EXPECT_LE(sym("_image_end"), 0x0c210000u) << "below the wallpaper";
}

// The names a fault report gives a PC: the function from the symbol table and
// the line from the line table, both independent of the loader's reader.
TEST_F(BoardImage, SymbolsNameTheFunctionAndTheSourceLineOfAPc) {
    const vboard::Symbols symbols = vboard::Symbols::read(kElf);
    const uint32_t main_at = sym("main");
    struct Case {
        uint32_t pc;
        const char *function;  // nullptr: none
        const char *file;      // the end of the line's file name; nullptr: no line
    };
    const Case cases[] = {
        {main_at, "main", "firmware/proyecto.cpp"},
        {main_at + 8, "main", "firmware/proyecto.cpp"},
        {sym("_code_start"), "_start", "firmware/board/start.cpp"},
        {0x00000000, nullptr, nullptr},              // the boot ROM is not the image's
        {sym("_code_end") + 0x1000, nullptr, nullptr},  // data
    };
    for (const Case &c : cases) {
        const vboard::Symbols::Function *f = symbols.function_at(c.pc);
        const auto line = symbols.line_at(c.pc);
        // Built before the checks so that each failure message can say what the reader made of
        // this PC.
        const std::string what = symbols.describe(c.pc);
        if (c.function == nullptr) {
            EXPECT_EQ(f, nullptr) << what;
        } else {
            ASSERT_NE(f, nullptr) << what;
            EXPECT_EQ(f->name, c.function) << what;
        }
        if (c.file == nullptr) {
            EXPECT_FALSE(line) << what;
        } else {
            ASSERT_TRUE(line) << what;
            EXPECT_TRUE(line->file.ends_with(c.file)) << what;
            EXPECT_GT(line->line, 0u) << what;
        }
    }
    EXPECT_EQ(symbols.address_of("_image_end"), sym("_image_end"));
    EXPECT_EQ(symbols.address_of("tracks"), sym("tracks"));
    EXPECT_FALSE(symbols.address_of("no_such_symbol"));
    // main's first instruction belongs to the line that opens it.
    const auto first = symbols.line_at(main_at);
    ASSERT_TRUE(first);
    std::ifstream source(std::string(KUVO_SOURCE_DIR) + "/firmware/proyecto.cpp");
    std::string text;
    // Lines count from 1, so reading first->line times leaves exactly that line in text.
    for (unsigned n = 0; n < first->line; ++n) std::getline(source, text);
    EXPECT_NE(text.find("main("), std::string::npos) << first->file << ":" << first->line << ": " << text;

    // The register layer's accessors are inlined into the driver: their code
    // is the driver's line that calls them.
    const auto scan = std::ranges::find(symbols.functions(), "keypad_scan()", &vboard::Symbols::Function::name);
    ASSERT_NE(scan, symbols.functions().end());
    // Steps through the function one 4-byte instruction at a time, the end address excluded.
    for (uint32_t pc = scan->addr; pc < scan->addr + scan->size; pc += 4) {
        const auto line = symbols.line_at(pc);
        ASSERT_TRUE(line) << symbols.describe(pc);
        EXPECT_TRUE(line->file.ends_with("firmware/BSP/src/keypad.cpp")) << symbols.describe(pc);
    }
}

}  // namespace
