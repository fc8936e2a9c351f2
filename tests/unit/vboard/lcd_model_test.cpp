// LCD controller model: what the panel shows for the registers and memory it is given.
#include "machine/bus.h"
#include "devices/lcd.h"
#include "devices/sysctl.h"
#include "run/screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using vboard::Lcd;
using vboard::LcdFrame;
using vboard::LcdRect;

// These are offsets from Lcd::kBase, meant for set(). The clock registers on the next line are
// full bus addresses and go straight to bus.store().
constexpr uint32_t kCon1 = 0x00, kCon2 = 0x04, kSaddr1 = 0x08, kSaddr2 = 0x0c, kSaddr3 = 0x10, kBlueLut = 0x1c;
constexpr uint32_t kClkcon = vboard::SysCtl::kBase + 0x4, kClkslow = vboard::SysCtl::kBase + 0x8;
constexpr uint32_t kPll64MHz = 0x38021;  // PLLCON
constexpr uint32_t kFrameAddr = 0x0c300000;  // in SDRAM
// 320 x 240 pixels at two pixels a byte: 160 bytes a row, 240 rows.
constexpr uint32_t kFrameBytes = 38400;

// The firmware's set-up for a 320 x 240 16-grey frame at `a`, picture on.
struct Registers {
    uint32_t con1 = 0x0001c021, con2 = 0x00013cef;
    // SADDR3 holds the page width in half-words: 0x50 is 80, so 160 bytes a row.
    uint32_t saddr1, saddr2, saddr3 = 0x50;
    // Addresses are kept in half-words. For a = 0x0c300000, saddr1 is mode 2 (16 grey) in bits
    // 27-28 over 0x06180000, which gives 0x16180000. saddr2 is the byte-swap bit 29 over the
    // frame's end taken within its 4 MB bank, 0x309600 >> 1, which gives 0x20184b00.
    explicit Registers(uint32_t a)
        : saddr1((2u << 27) | ((a >> 1) & 0x07ffffff)), saddr2((1u << 29) | (((a + kFrameBytes) % (1u << 22)) >> 1)) {}
};

class LcdModel : public ::testing::Test {
protected:
    LcdModel() {
        // The devices must be mapped before the first store, because the fixture programs them
        // through the bus just as the tests do.
        bus.map(vboard::SysCtl::kBase, vboard::SysCtl::kSize, sysctl);
        bus.map(Lcd::kBase, Lcd::kSize, lcd);
        // Without this write mclk stays at the 8 MHz input, and the firmware's set-up would then
        // log a too-slow refresh, breaking the tests that expect an empty log.
        bus.store(vboard::SysCtl::kBase, 4, kPll64MHz);  // the firmware's mclk
        // A frame of arbitrary bytes: every pixel differs from its neighbours often enough
        // that a wrong address, order or geometry shows.
        uint32_t seed = 12345;
        // The seed is fixed, so each run gets the same bytes; the unsigned arithmetic wraps by
        // definition. Bits 16-23 are taken because the low bits of such a generator repeat after
        // short periods.
        for (uint32_t i = 0; i < kFrameBytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes.push_back(static_cast<uint8_t>(seed >> 16));
        }
        store_frame(kFrameAddr);
    }

    void store_frame(uint32_t addr) {
        for (uint32_t i = 0; i < kFrameBytes; ++i) bus.store(addr + i, 1, bytes[i]);
    }
    void set(uint32_t offset, uint32_t value) { bus.store(Lcd::kBase + offset, 4, value); }
    // LCDCON1 goes last because its bit 0 turns the picture on: the refresh check then sees the
    // complete set-up and not a mix of reset values and new ones.
    void apply(const Registers &s) {
        set(kCon2, s.con2);
        set(kSaddr1, s.saddr1);
        set(kSaddr2, s.saddr2);
        set(kSaddr3, s.saddr3);
        set(kCon1, s.con1);
    }

    // Pixel (x, y) of the frame bytes in the firmware's layout: row y at byte
    // 160 y, even x in the high nibble.
    uint8_t level_at(int x, int y) const {
        // Pixel (7, 7) is in byte 7 * 160 + 3 = 1123, and being odd it takes the low nibble.
        const uint8_t b = bytes[static_cast<size_t>(y) * 160 + static_cast<size_t>(x) / 2];
        return x % 2 == 0 ? b >> 4 : b & 0xf;
    }
    // The picture whose pixel (x, y) is frame pixel source(x, y), white where there is none.
public:
    using Source = std::function<std::optional<std::pair<int, int>>(int x, int y)>;

protected:
    // Starts from a default frame, whose levels are all 0 (white), and fills in just the pixels
    // that have a source. A source must return coordinates inside the 320 x 240 frame, since
    // level_at() does not check them.
    LcdFrame picture(const Source &source) const {
        LcdFrame f;
        for (int y = 0; y < LcdFrame::kHeight; ++y) {
            for (int x = 0; x < LcdFrame::kWidth; ++x) {
                if (auto s = source(x, y)) f.at(x, y) = level_at(s->first, s->second);
            }
        }
        return f;
    }
    LcdFrame expected() const {
        return picture([](int x, int y) { return std::optional<std::pair<int, int>>({x, y}); });
    }

    // Declaration order matters: members are built from top to bottom, and bus, sysctl and lcd
    // take references to the ones above them. They are destroyed in reverse, so the users go
    // first.
    vboard::Log log;
    vboard::Clock clock;
    vboard::Bus bus{log, false};
    vboard::SysCtl sysctl{clock, log};
    Lcd lcd{clock, bus, sysctl, log};
    std::vector<uint8_t> bytes;
};

// The levels of a picture's rectangle, row by row.
std::vector<uint8_t> crop(const LcdFrame &f, const LcdRect &r) {
    std::vector<uint8_t> out;
    // The right and bottom edges are exclusive. The row-by-row order has to match what lcd.area()
    // returns, since the tests compare the two vectors directly.
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) out.push_back(f.at(x, y));
    }
    return out;
}

// Rectangles that start and end inside bytes and words, on the first and last
// lines and columns, across the whole panel.
const LcdRect kRects[] = {{0, 0, 1, 1},   {319, 239, 1, 1}, {1, 0, 3, 2},    {50, 16, 8, 16},
                          {315, 100, 5, 40}, {0, 239, 320, 1}, {77, 3, 166, 235}, {0, 0, 320, 240}};

TEST_F(LcdModel, ShowsTheFirmwareLayoutWithByteSwapOn) {
    apply(Registers(kFrameAddr));
    auto f = lcd.frame();
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(*f == expected());
    // An empty log shows that neither the refresh check nor the fetch complained about the
    // firmware's own set-up.
    EXPECT_EQ(log.entries().size(), 0u);
}

// One row changes a single register. value() gets the good registers and returns the wrong value,
// and source describes the resulting picture independently of the model.
struct WrongSetting {
    const char *what;
    uint32_t offset;  // register changed from the firmware's set-up
    std::function<uint32_t(const Registers &)> value;
    LcdModel::Source source;  // where each shown pixel comes from
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description in place of
// the struct's raw bytes.
void PrintTo(const WrongSetting &c, std::ostream *os) { *os << c.what; }

// Wraps a coordinate in the optional, so that lambdas with an empty branch still have one return
// type.
std::optional<std::pair<int, int>> at(int x, int y) { return std::pair<int, int>{x, y}; }

const WrongSetting kWrongSettings[] = {
    {"base one row on: rows move up; at the end the fetch starts over from the base", kSaddr1,
     [](const Registers &s) { return s.saddr1 + 80; }, [](int x, int y) { return at(x, y == 239 ? 1 : y + 1); }},
    {"base in the next bank: other memory (blank)", kSaddr1, [](const Registers &s) { return s.saddr1 + (1u << 21); },
     [](int, int) { return std::optional<std::pair<int, int>>(); }},
    {"page width one half-word short: lines shear, 4 pixels a line unfed", kSaddr3,
     [](const Registers &) { return 79u; },
     [](int x, int y) {
         // 79 half-words are 158 bytes, enough for 316 pixels.
         if (x >= 316) return std::optional<std::pair<int, int>>();
         // Each line starts 158 bytes after the last, while the stored rows are 160 bytes apart.
         // Panel pixel (0, 1) is byte 158, which is frame pixel (316, 0); panel pixel (5, 1) is
         // byte 160, frame pixel (1, 1).
         const int pos = y * 158 + x / 2;
         return at(2 * (pos % 160) + x % 2, pos / 160);
     }},
    {"BSWP off: the bytes of each word shown +3, +2, +1, +0", kSaddr2,
     [](const Registers &s) { return s.saddr2 & ~(1u << 29); },
     [](int x, int y) {
         // Mirrors the byte's place within its 4-byte word and keeps the nibble: x = 0 is byte 0,
         // which shows byte 3, so frame pixel 6; x = 1 shows pixel 7.
         const int b = x / 2, src = (b & ~3) | (3 - (b & 3));
         return at(2 * src + x % 2, y);
     }},
    {"HOZVAL one short: the last 4 pixels of each line are not driven", kCon2,
     [](const Registers &s) { return s.con2 - (1u << 10); },
     [](int x, int y) { return x >= 316 ? std::optional<std::pair<int, int>>() : at(x, y); }},
};

class LcdWrongSetting : public LcdModel, public ::testing::WithParamInterface<WrongSetting> {};

TEST_P(LcdWrongSetting, ShowsAWrongPicture) {
    const WrongSetting &c = GetParam();
    Registers s(kFrameAddr);
    apply(s);
    set(c.offset, c.value(s));
    auto f = lcd.frame();
    ASSERT_TRUE(f.has_value());
    // Guards the table itself: a row whose wrong setting still gave the right picture would prove
    // nothing.
    EXPECT_FALSE(*f == expected()) << c.what;
    const LcdFrame wanted = picture(c.source);
    EXPECT_TRUE(*f == wanted) << c.what;
    // An area is fetched from where the whole frame's fetch takes it.
    for (const LcdRect &r : kRects) {
        // area() returns an optional, so an empty result also counts as a mismatch here.
        EXPECT_EQ(lcd.area(r), crop(wanted, r)) << c.what << ": area " << r.x << " " << r.y << " " << r.w << " " << r.h;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LcdWrongSetting, ::testing::ValuesIn(kWrongSettings));

TEST_F(LcdModel, ShowsNothingWithoutEnvidOrClockAndAWhiteFrameIsSomething) {
    Registers s(kFrameAddr);
    // Bit 0 is ENVID. The rest of the set-up stays valid, so setting this one bit later is enough
    // to get a picture.
    s.con1 &= ~1u;
    apply(s);
    EXPECT_FALSE(lcd.showing());
    EXPECT_FALSE(lcd.frame().has_value());

    EXPECT_FALSE(lcd.area(LcdRect{0, 0, 8, 16}).has_value());

    set(kCon1, s.con1 | 1u);
    EXPECT_TRUE(lcd.frame().has_value());

    const uint32_t clkcon = bus.load(kClkcon, 4);
    // Clears the LCD's clock bit alone; the other clocks keep running. Writing the saved value
    // back restores the picture with no LCD register written again, so the registers outlive a
    // stopped clock.
    bus.store(kClkcon, 4, clkcon & ~(1u << Lcd::kClockBit));
    EXPECT_FALSE(lcd.showing());
    EXPECT_FALSE(lcd.frame().has_value());
    bus.store(kClkcon, 4, clkcon);
    EXPECT_TRUE(lcd.showing());

    // Blank memory is a white picture, not "nothing".
    for (uint32_t i = 0; i < kFrameBytes; i += 4) bus.store(kFrameAddr + i, 4, 0);
    auto f = lcd.frame();
    ASSERT_TRUE(f.has_value());
    // Fails if the model took an all-zero frame for a panel that is off: frame() must hold a
    // value, and that value is the default white picture.
    EXPECT_TRUE(*f == LcdFrame{});
}

TEST_F(LcdModel, FetchesMemoryAsItIsAtEachFrame) {
    apply(Registers(kFrameAddr));
    bus.store(kFrameAddr + 160 * 7 + 3, 1, 0x9c);  // pixels (6, 7) and (7, 7)
    auto f = lcd.frame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->at(6, 7), 9);
    EXPECT_EQ(f->at(7, 7), 12);
    EXPECT_EQ(lcd.area(LcdRect{6, 7, 2, 1}), (std::vector<uint8_t>{9, 12}));
    // No frame() call comes between this store and the next area(), so area() has to read memory
    // itself and cannot answer from the last frame.
    bus.store(kFrameAddr + 160 * 7 + 3, 1, 0x0f);
    EXPECT_EQ(lcd.area(LcdRect{6, 7, 2, 1}), (std::vector<uint8_t>{0, 15}));
}

TEST_F(LcdModel, GreyModesAndInversion) {
    Registers s(kFrameAddr);
    apply(s);
    bus.store(kFrameAddr, 4, 0x000000e4);  // first byte 11 10 01 00
    set(kCon1, s.con1 | 2u);               // INVVD
    auto inverted = lcd.frame();
    ASSERT_TRUE(inverted.has_value());
    // The first byte is 0xe4, so the levels before inversion are 0xe and 0x4, and inverted they
    // are 1 and 11.
    EXPECT_EQ(inverted->at(0, 0), 15 - 0xe);
    EXPECT_EQ(inverted->at(1, 0), 15 - 0x4);

    set(kCon1, s.con1);
    set(kBlueLut, 0x5a3c);  // 4 grey: value v shows level nibble v
    set(kSaddr1, (s.saddr1 & ~(3u << 27)) | (1u << 27));
    auto grey4 = lcd.frame();
    ASSERT_TRUE(grey4.has_value());
    // Two bits a pixel, highest pair first: 0xe4 gives 3, 2, 1, 0. Value 3 picks bits 12-15 of
    // 0x5a3c, which is 5, and value 0 picks bits 0-3, which is 0xc.
    EXPECT_EQ(grey4->at(0, 0), 0x5);  // 11
    EXPECT_EQ(grey4->at(1, 0), 0xa);  // 10
    EXPECT_EQ(grey4->at(2, 0), 0x3);  // 01
    EXPECT_EQ(grey4->at(3, 0), 0xc);  // 00

    set(kSaddr1, s.saddr1 & ~(3u << 27));  // mono: 1 is black
    auto mono = lcd.frame();
    ASSERT_TRUE(mono.has_value());
    // One bit a pixel, highest first: 0xe4 is 1110 0100. The grey table is still loaded, yet the
    // result is plain 15 or 0, so mono does not go through it.
    const uint8_t expect_mono[8] = {15, 15, 15, 0, 0, 15, 0, 0};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(mono->at(x, 0), expect_mono[x]) << x;
}

// Process memory like the host build's frame buffer: a global, at a low
// address, aligned so that it lies inside one 4 MB bank wherever the link puts it.
alignas(1 << 16) uint8_t host_frame[kFrameBytes];

TEST_F(LcdModel, ReachesHostMemoryMappedOnTheBus) {
    // The address has to survive both this cast to 32 bits and SADDR1, which keeps 27 bits of the
    // half-word address. The test therefore needs the global to lie below 0x10000000.
    const auto addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host_frame));
    // Must come before store_frame(), which writes through the bus and would not reach the array
    // otherwise.
    bus.map_host_memory("test frame", host_frame);
    store_frame(addr);
    apply(Registers(addr));
    auto f = lcd.frame();
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(*f == expected());
}

TEST_F(LcdModel, WhereNothingAnswersTheFetchGetsZeroDataAndLogsIt) {
    // The bank at 0 holds 2 MB of ROM and then nothing: 4096 bytes of frame, then nothing.
    const uint32_t start = vboard::Bus::kRomBase + vboard::Bus::kRomSize - 4096;
    // The bytes go into the ROM's storage directly and not by bus stores. `start` serves as both
    // bus address and index, which holds because the ROM begins at 0.
    std::copy(bytes.begin(), bytes.begin() + 4096, bus.rom().bytes().begin() + start);
    apply(Registers(start));
    auto f = lcd.frame();
    ASSERT_TRUE(f.has_value());
    for (int x = 0; x < LcdFrame::kWidth; ++x) ASSERT_EQ(f->at(x, 24), level_at(x, 24)) << x;
    for (int x = 0; x < LcdFrame::kWidth; ++x) ASSERT_EQ(f->at(x, 26), 0) << x;
    EXPECT_GE(log.count(vboard::Log::Kind::GuestError), 1u);
    // area() must agree with frame() even where a rectangle covers or crosses the unanswered
    // addresses.
    for (const LcdRect &r : kRects) EXPECT_EQ(lcd.area(r), crop(*f, r)) << r.x << " " << r.y;
}

TEST_F(LcdModel, FramePeriodOfTheFirmwareSetUp) {
    apply(Registers(kFrameAddr));
    // 240 lines of 80 VCLK (MCLK / 56) plus 8 MCLK of VLINE: 16.83 ms, about 59.4 Hz.
    EXPECT_EQ(lcd.frame_period(), vboard::Clock::cycles_of(240ull * (80 * 56 + 8), 64'000'000));
    // These bounds do not use cycles_of(), so a mistake in that conversion cannot hide in both
    // sides: 240 * 4488 = 1077120 MCLK at 64 MHz is 16.83 ms.
    EXPECT_GT(lcd.frame_period(), vboard::micros(16'800));
    EXPECT_LT(lcd.frame_period(), vboard::micros(16'900));
}

// A refresh set-up the picture comes on with, and the guest error it gets
// (a pattern of its text; empty: none).
struct Refresh {
    const char *what;
    uint32_t pllcon;  // 0: never written, mclk = Fin (8 MHz)
    uint32_t con1, con2;
    // Searched for within the text, so a pattern without ^ and $ may cover just a part. Brackets,
    // dots and slashes of the real message must be escaped as a regex needs.
    const char *error;
};

void PrintTo(const Refresh &c, std::ostream *os) { *os << c.what; }

// The rate is mclk / (lines * (80 * 2 * CLKVAL + extra mclk)). For CLKVAL 3 that is 64000000 /
// (240 * (480 + 8)) = 546.4, and for 30 lines at CLKVAL 28 it is 64000000 / (30 * 4488) = 475.3.
const Refresh kRefreshes[] = {
    {"the firmware's set-up: 59.4 frames/s", kPll64MHz, 0x0001c021, 0x00013cef, ""},
    {"CLKVAL 12: 138.3 frames/s", kPll64MHz, 0x0000c021, 0x00013cef, ""},
    {"the firmware's set-up before the PLL runs", 0, 0x0001c021, 0x00013cef,
     "^LCDCON1 = 0x0001c021, LCDCON2 = 0x00013cef: 7\\.4 frames/s from CLKVAL 28 at mclk 8000000 Hz \\(VCLK mclk / "
     "56 = 142857 Hz\\), 240 lines \\(LINEVAL 239\\) of 80 VCLK \\(HOZVAL 79\\) and 8 mclk \\(WLH, WDLY, "
     "LINEBLANK\\); a passive STN panel of this kind shows a steady picture at roughly 30-200 frames/s: too slow, "
     "the picture flickers$"},
    {"CLKVAL worked out for an mclk of 8 MHz", kPll64MHz, 0x00003021, 0x00013cef,
     "^LCDCON1 = 0x00003021, LCDCON2 = 0x00013cef: 546\\.4 frames/s from CLKVAL 3 at mclk 64000000 Hz \\(VCLK mclk "
     "/ 6 = 10666666 Hz\\), 240 lines .* too fast, each row is driven too briefly and the picture fades$"},
    {"CLKVAL 2, the smallest", kPll64MHz, 0x00002021, 0x00013cef, ": 813\\.0 frames/s from CLKVAL 2 .* too fast"},
    {"CLKVAL 28 shifted by 16, not 12: CLKVAL 448", kPll64MHz, 0x001c0021, 0x00013cef,
     ": 3\\.7 frames/s from CLKVAL 448 at mclk 64000000 Hz .* too slow"},
    {"30 lines", kPll64MHz, 0x0001c021, 0x00013c1d, ": 475\\.3 frames/s .* 30 lines \\(LINEVAL 29\\) .* too fast"},
    {"480 lines, the longest VLINE, delay and LINEBLANK", kPll64MHz, 0x0001cf21, 0xffe13ddf,
     ": 20\\.3 frames/s .* 480 lines \\(LINEVAL 479\\) of 80 VCLK \\(HOZVAL 79\\) and 2079 mclk .* too slow"},
    {"CLKVAL 1", kPll64MHz, 0x00001021, 0x00013cef,
     "^LCDCON1 = 0x00001021, LCDCON2 = 0x00013cef: CLKVAL 1 with the picture on; VCLK = mclk / \\(2 x CLKVAL\\) "
     "takes a CLKVAL of 2 or more$"},
};

// Does not derive from LcdModel, whose constructor writes PLLCON: one case needs a PLL that was
// never set.
class LcdRefresh : public ::testing::TestWithParam<Refresh> {};

TEST_P(LcdRefresh, IsCheckedAgainstWhatThePanelShowsSteadily) {
    const Refresh &c = GetParam();
    vboard::Log log;
    vboard::Clock clock;
    vboard::Bus bus{log, false};
    vboard::SysCtl sysctl{clock, log};
    Lcd lcd{clock, bus, sysctl, log};
    bus.map(vboard::SysCtl::kBase, vboard::SysCtl::kSize, sysctl);
    bus.map(Lcd::kBase, Lcd::kSize, lcd);
    if (c.pllcon != 0) bus.store(vboard::SysCtl::kBase, 4, c.pllcon);
    // LCDCON2 comes first so that the write to LCDCON1, which turns the picture on, is checked
    // against the case's line count and width.
    bus.store(Lcd::kBase + kCon2, 4, c.con2);
    bus.store(Lcd::kBase + kCon1, 4, c.con1);
    std::vector<std::string> errors;
    for (const auto &e : log.entries()) errors.push_back(e.device + ": " + e.text);
    if (*c.error == '\0') {
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty vector.
        EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
        ASSERT_EQ(errors.size(), 1u);
        // Matches the bare text, without the device prefix, because patterns starting with ^
        // expect the message to begin at LCDCON1.
        EXPECT_TRUE(std::regex_search(log.entries()[0].text, std::regex(c.error))) << errors[0];
        EXPECT_EQ(log.entries()[0].device, "lcd");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LcdRefresh, ::testing::ValuesIn(kRefreshes));

TEST_F(LcdModel, RefreshIsCheckedWhenThePictureComesOnAndWhenItsClockOrTimingChanges) {
    Registers s(kFrameAddr);
    // Replaces the 10-bit CLKVAL field at bit 12, 28 by 3, which turns 0x0001c021 into 0x00003021.
    const uint32_t too_fast = (s.con1 & ~(0x3ffu << 12)) | (3u << 12);
    s.con1 = too_fast & ~1u;  // picture off
    apply(s);
    EXPECT_TRUE(log.entries().empty()) << "checked with the picture off";

    const std::regex fast("^LCDCON1 = 0x00003021, .*: 546\\.4 frames/s");
    for (int i = 0; i < 2; ++i) {  // on, off, on again: told once
        set(kCon1, too_fast);
        set(kCon1, too_fast & ~1u);
    }
    set(kCon1, too_fast);
    // The picture came on three times with the same set-up, but one entry is expected: a repeat of
    // the same complaint is not logged again.
    ASSERT_EQ(log.count(vboard::Log::Kind::GuestError), 1u);
    EXPECT_TRUE(std::regex_search(log.entries()[0].text, fast)) << log.entries()[0].text;

    set(kCon1, 0x0001c021);  // the firmware's CLKVAL while on: fine
    EXPECT_EQ(log.count(vboard::Log::Kind::GuestError), 1u);

    // No LCD register is written here, so the check has to follow the clock. At 500 kHz a frame of
    // 1077120 mclk takes 2.15 s, or 0.5 frames/s.
    bus.store(kClkslow, 4, 0x18);  // slow mode while on: mclk 500 kHz
    ASSERT_EQ(log.count(vboard::Log::Kind::GuestError), 2u);
    EXPECT_TRUE(std::regex_search(log.entries()[1].text, std::regex(": 0\\.5 frames/s from CLKVAL 28 at mclk 500000 Hz")))
        << log.entries()[1].text;
    bus.store(kClkslow, 4, 0x08);  // back to the PLL's 64 MHz

    set(kCon2, 0x00013c1d);  // 30 lines while on
    // Also shows that going back to 64 MHz logged nothing: the third entry is the one for 30
    // lines.
    ASSERT_EQ(log.count(vboard::Log::Kind::GuestError), 3u);
    EXPECT_TRUE(std::regex_search(log.entries()[2].text, std::regex(": 475\\.3 frames/s"))) << log.entries()[2].text;
}

TEST_F(LcdModel, PanelSetUpsThisBoardCannotShowAreLogged) {
    Registers s(kFrameAddr);
    s.con1 = (s.con1 & ~(3u << 5)) | (2u << 5);  // 8-bit single scan
    apply(s);
    EXPECT_EQ(log.count(vboard::Log::Kind::GuestError), 1u);
    auto f = lcd.frame();
    ASSERT_TRUE(f.has_value());
    // An unsupported scan mode still yields a frame, since the controller is running, but no pixel
    // of it is driven.
    EXPECT_TRUE(*f == LcdFrame{});
}

class Screenshot : public LcdModel {
protected:
    // The test's name keeps tests that run at once in separate folders. current_test_info() is not
    // null here, because GoogleTest builds the fixture while its test is current.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kuvo_lcd_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Screenshot() { std::filesystem::create_directories(dir); }
    ~Screenshot() override { std::filesystem::remove_all(dir); }
};

TEST_F(Screenshot, RoundTripsEveryLevelAndThePanelOffImage) {
    LcdFrame f;
    for (int y = 0; y < LcdFrame::kHeight; ++y) {
        // 320 / 20 gives 16 columns, so each row holds all 16 levels, and adding y shifts them by
        // one from row to row.
        for (int x = 0; x < LcdFrame::kWidth; ++x) f.at(x, y) = static_cast<uint8_t>((x / 20 + y) % 16);
    }
    vboard::save_png(dir / "levels.png", f);
    auto back = vboard::load_png(dir / "levels.png");
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == f);

    // A panel that is off is saved as an image of its own, which load_png() must tell from a
    // picture and return as nullopt.
    vboard::save_png(dir / "off.png", std::nullopt);
    EXPECT_FALSE(vboard::load_png(dir / "off.png").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "off.png.tmp"));
}

TEST_F(Screenshot, ErrorsNameTheFile) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // load_png() opens the file.
    std::ofstream(dir / "junk.png") << "not a png";
    try {
        vboard::load_png(dir / "junk.png");
        FAIL() << "junk accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("junk.png"), std::string::npos) << e.what();
    }
    // save_png() does not create the parent folder; a missing one is an error.
    EXPECT_THROW(vboard::save_png(dir / "missing" / "x.png", LcdFrame{}), std::runtime_error);
}

}  // namespace
