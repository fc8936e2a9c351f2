#include "devices/lcd.h"

#include "bus.h"

#include <algorithm>
#include <stdexcept>

namespace vboard {

namespace {

constexpr uint32_t kCon1 = 0x00, kCon2 = 0x04, kSaddr1 = 0x08, kSaddr2 = 0x0c, kSaddr3 = 0x10, kBlueLut = 0x1c,
                   kCon3 = 0x40;

struct Register {
    const char *name;
    uint32_t mask;   // implemented bits
    uint32_t reset;  // the DP registers come up with the recommended patterns
};
constexpr std::array<Register, Lcd::kSize / 4> kRegisterMap = {{
    {"LCDCON1", 0x003fffff, 0},  // LINECNT (31..22) is read-only and reads 0 here
    {"LCDCON2", 0xffffffff, 0},
    {"LCDSADDR1", 0x1fffffff, 0},
    {"LCDSADDR2", 0x3fffffff, 0},
    {"LCDSADDR3", 0x000fffff, 0},
    {"REDLUT", 0xffffffff, 0},
    {"GREENLUT", 0xffffffff, 0},
    {"BLUELUT", 0x0000ffff, 0},
    {"DP1_2", 0x0000ffff, 0xa5a5},
    {"DP4_7", 0x0fffffff, 0xba5da65},
    {"DP3_5", 0x000fffff, 0xa5a5f},
    {"DP2_3", 0x00000fff, 0xd6b},
    {"DP5_7", 0x0fffffff, 0xeb7b5ed},
    {"DP3_4", 0x0000ffff, 0x7dbe},
    {"DP4_5", 0x000fffff, 0x7ebdf},
    {"DP6_7", 0x0fffffff, 0x7fdfbfe},
    {"LCDCON3", 0x00000001, 0},
    {"DITHMODE", 0x0007ffff, 0},
}};

// LCDCON1
constexpr uint32_t kEnvid = 1u << 0, kInvvd = 1u << 1, kOtherInversions = 0x1cu;  // INVFRAME, INVLINE, INVCLK
constexpr uint32_t dismode(uint32_t con1) { return (con1 >> 5) & 3u; }
constexpr uint32_t clkval(uint32_t con1) { return (con1 >> 12) & 0x3ffu; }
constexpr uint32_t kSingleScan4Bit = 1;
// LCDCON2
constexpr uint32_t lineblank(uint32_t con2) { return con2 >> 21; }
constexpr uint32_t hozval(uint32_t con2) { return (con2 >> 10) & 0x7ffu; }
constexpr uint32_t lineval(uint32_t con2) { return con2 & 0x3ffu; }
// LCDSADDR1
constexpr uint32_t modesel(uint32_t saddr1) { return (saddr1 >> 27) & 3u; }
constexpr uint32_t kMono = 0, kGrey4 = 1, kGrey16 = 2, kColour = 3;
constexpr uint32_t kVdLines = 4;  // data lines of a 4-bit panel: pixels per VCLK

constexpr uint32_t kInBank = 0x003fffff;  // A[21:0]: the DMA's address counter; A[27:22] stay

// The frame DMA's address counter: it starts at the frame start, starts over
// there on reaching the end address, and wraps inside its bank. byte() reads
// in the order of BSWP; a word where nothing answers reads as zero data.
class FrameDma {
public:
    FrameDma(MemoryView &memory, uint32_t saddr1, uint32_t saddr2)
        : memory_(memory),
          bank_(((saddr1 >> 21) & 0x3fu) << 22),
          start_((saddr1 & 0x1fffffu) << 1),
          end_((saddr2 & 0x1fffffu) << 1),
          swap_(((saddr2 >> 29) & 1u) != 0) {}

    uint32_t start() const { return start_; }

    // The counter after fetching n bytes from `offset`: the end address is
    // checked after each byte.
    uint32_t advance(uint32_t offset, uint32_t n) const {
        for (;;) {
            uint32_t to_end = (end_ - offset) & kInBank;  // bytes until the counter reads the end address
            if (to_end == 0) to_end = kInBank + 1;        // on it already: a whole turn of the bank
            if (n < to_end) return (offset + n) & kInBank;
            n -= to_end;
            offset = start_;
        }
    }
    // The counter after skipping n bytes (OFFSIZE): no end check.
    static uint32_t skip(uint32_t offset, uint32_t n) { return (offset + n) & kInBank; }

    uint8_t byte(uint32_t offset) {
        const uint32_t addr = bank_ | offset;
        if (!word_valid_ || (addr & ~3u) != word_addr_) {
            word_addr_ = addr & ~3u;
            word_valid_ = true;
            try {
                word_ = memory_.load(word_addr_, 4);
            } catch (const BusFault &) {
                word_ = 0;
                if (!fault_) fault_ = word_addr_;
            }
        }
        // BSWP 1: the bytes of a word in address order; 0: from bit 31 down.
        const uint32_t lane = swap_ ? (addr & 3u) : 3u - (addr & 3u);
        return static_cast<uint8_t>(word_ >> (8 * lane));
    }

    // The first word of this fetch where nothing answered.
    std::optional<uint32_t> fault() const { return fault_; }

private:
    MemoryView &memory_;
    const uint32_t bank_, start_, end_;
    const bool swap_;
    uint32_t word_addr_ = 0, word_ = 0;
    bool word_valid_ = false;
    std::optional<uint32_t> fault_;
};

}  // namespace

Lcd::Lcd(Clock &clock, MemoryView &memory, SysCtl &sysctl, Log &log)
    : clock_(clock), memory_(memory), sysctl_(sysctl), log_(log) {
    reset();
}

void Lcd::reset() {
    for (size_t i = 0; i < kRegisterMap.size(); ++i) regs_[i] = kRegisterMap[i].reset;
}

uint32_t Lcd::read(uint32_t offset, unsigned size) {
    if (size != 4 || offset % 4 != 0) {
        log_.guest_error("lcd", std::to_string(size) + "-byte read at " + hex(kBase + offset) + ": word registers only");
        return 0;
    }
    return reg(offset);
}

void Lcd::write(uint32_t offset, unsigned size, uint32_t value) {
    if (size != 4 || offset % 4 != 0) {
        log_.guest_error("lcd", std::to_string(size) + "-byte write at " + hex(kBase + offset) + ": ignored");
        return;
    }
    regs_[offset / 4] = value & kRegisterMap[offset / 4].mask;
    check_setup(offset);
}

void Lcd::check_setup(uint32_t offset) {
    const uint32_t v = reg(offset);
    const std::string where = std::string(kRegisterMap[offset / 4].name) + " = " + hex(v) + ": ";
    switch (offset) {
        case kCon1:
            if (dismode(v) != kSingleScan4Bit) {
                log_.guest_error("lcd", where + "DISMODE " + std::to_string(dismode(v)) +
                                            ", but the panel is 4-bit single scan; it shows white");
            }
            if ((v & kOtherInversions) != 0) {
                log_.unimplemented("lcd", where + "INVCLK/INVLINE/INVFRAME have no effect");
            }
            if ((v & kEnvid) != 0 && clkval(v) < 2) {
                log_.guest_error("lcd", where + "CLKVAL below 2");
            }
            break;
        case kSaddr1:
            if (modesel(v) == kColour) log_.unimplemented("lcd", where + "colour mode shows white");
            break;
        case kCon3:
            if ((v & 1u) != 0) log_.unimplemented("lcd", where + "self-refresh has no effect");
            break;
        default: break;
    }
}

bool Lcd::showing() const { return (reg(kCon1) & kEnvid) != 0 && sysctl_.clock_on(kClockBit); }

std::optional<LcdFrame> Lcd::frame() {
    std::optional<std::vector<uint8_t>> levels = area(LcdRect{});
    if (!levels) return std::nullopt;
    LcdFrame f;
    f.levels = std::move(*levels);
    return f;
}

std::optional<std::vector<uint8_t>> Lcd::area(const LcdRect &r) {
    if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0 || r.x + r.w > LcdFrame::kWidth || r.y + r.h > LcdFrame::kHeight) {
        throw std::out_of_range("lcd: area outside the panel");
    }
    if (!showing()) return std::nullopt;
    std::vector<uint8_t> levels(static_cast<size_t>(r.w) * static_cast<size_t>(r.h), 0);
    if (dismode(reg(kCon1)) == kSingleScan4Bit && modesel(reg(kSaddr1)) != kColour) fetch(r, levels);
    return levels;
}

void Lcd::fetch(const LcdRect &r, std::span<uint8_t> levels) {
    const uint32_t con1 = reg(kCon1), con2 = reg(kCon2), mode = modesel(reg(kSaddr1));
    const uint32_t bits = mode == kGrey16 ? 4 : mode == kGrey4 ? 2 : 1;
    const int width = static_cast<int>((hozval(con2) + 1) * kVdLines), lines = static_cast<int>(lineval(con2) + 1);
    const uint32_t blue_lut = reg(kBlueLut);

    auto level_of = [&](uint32_t v) -> uint8_t {
        uint32_t level = mode == kGrey16 ? v : mode == kGrey4 ? (blue_lut >> (4 * v)) & 0xfu : (v != 0 ? 15u : 0u);
        if ((con1 & kInvvd) != 0) level = 15 - level;
        return static_cast<uint8_t>(level);
    };

    // Each line shows one page: PAGEWIDTH half-words, then OFFSIZE are skipped.
    // The bytes of a page past the line are fetched but not shown; the pixels
    // of a line past its page get zero data.
    const uint32_t saddr3 = reg(kSaddr3);
    const uint32_t page_bytes = (saddr3 & 0x1ffu) * 2, skip_bytes = ((saddr3 >> 9) & 0x7ffu) * 2;
    const uint32_t line_bytes = (static_cast<uint32_t>(width) * bits + 7) / 8;
    const uint32_t shown_bytes = std::min(page_bytes, line_bytes);
    FrameDma dma(memory_, reg(kSaddr1), reg(kSaddr2));
    const int x_end = std::min(r.x + r.w, width), y_end = std::min(r.y + r.h, lines);
    uint32_t line = dma.start();
    for (int y = 0; y < y_end; ++y) {
        if (y >= r.y && r.x < x_end) {
            // Walk the line's bytes from the one holding pixel r.x.
            uint32_t index = static_cast<uint32_t>(r.x) * bits / 8;
            uint32_t offset = dma.advance(line, std::min(index, shown_bytes));
            uint8_t byte = index < shown_bytes ? dma.byte(offset) : 0;
            uint8_t *out = &levels[static_cast<size_t>(y - r.y) * static_cast<size_t>(r.w)];
            for (int x = r.x; x < x_end; ++x) {
                const uint32_t bit = static_cast<uint32_t>(x) * bits;  // high bits of a byte are the leftmost pixel
                if (bit / 8 != index) {
                    index = bit / 8;
                    offset = dma.advance(offset, 1);
                    byte = index < shown_bytes ? dma.byte(offset) : 0;
                }
                *out++ = level_of((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
            }
        }
        line = FrameDma::skip(dma.advance(line, page_bytes), skip_bytes);
    }
    if (const auto fault = dma.fault()) {
        log_.guest_error("lcd", "frame fetch from " + hex(*fault) + ", where nothing answers: zero data");
    }
}

Picos Lcd::frame_period() const {
    const uint32_t con1 = reg(kCon1), con2 = reg(kCon2);
    const uint64_t vline_width = 4 * (((con1 >> 10) & 3u) + 1), vline_delay = 4 * (((con1 >> 8) & 3u) + 1);
    const uint64_t line = (hozval(con2) + 1) * 2ull * clkval(con1) + vline_width + vline_delay + lineblank(con2);
    return Clock::cycles_of(line * (lineval(con2) + 1), clock_.mclk());
}

}  // namespace vboard
