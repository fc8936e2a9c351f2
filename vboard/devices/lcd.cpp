#include "devices/lcd.h"

#include "machine/bus.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vboard {

namespace {

constexpr Register word(std::string_view name, uint32_t offset, uint32_t bits, uint32_t reset = 0) {
    return {.name = name, .offset = offset, .writable = bits, .reset = reset};
}
// The DP registers come up with the recommended patterns.
constexpr std::array kRegisters = {
    word("LCDCON1", 0x00, 0x003fffff),  // LINECNT (31..22) is read-only and reads 0 here
    word("LCDCON2", 0x04, 0xffffffff),
    word("LCDSADDR1", 0x08, 0x1fffffff),
    word("LCDSADDR2", 0x0c, 0x3fffffff),
    word("LCDSADDR3", 0x10, 0x000fffff),
    word("REDLUT", 0x14, 0xffffffff),
    word("GREENLUT", 0x18, 0xffffffff),
    word("BLUELUT", 0x1c, 0x0000ffff),
    word("DP1_2", 0x20, 0x0000ffff, 0xa5a5),
    word("DP4_7", 0x24, 0x0fffffff, 0xba5da65),
    word("DP3_5", 0x28, 0x000fffff, 0xa5a5f),
    word("DP2_3", 0x2c, 0x00000fff, 0xd6b),
    word("DP5_7", 0x30, 0x0fffffff, 0xeb7b5ed),
    word("DP3_4", 0x34, 0x0000ffff, 0x7dbe),
    word("DP4_5", 0x38, 0x000fffff, 0x7ebdf),
    word("DP6_7", 0x3c, 0x0fffffff, 0x7fdfbfe),
    word("LCDCON3", 0x40, 0x00000001),
    word("DITHMODE", 0x44, 0x0007ffff),
};
static_assert(kRegisters.size() * 4 == Lcd::kSize);
// The registers the model reads; each register's offset is 4 x its place.
constexpr const Register &kCon1 = kRegisters[0], &kCon2 = kRegisters[1], &kSaddr1 = kRegisters[2],
                         &kSaddr2 = kRegisters[3], &kSaddr3 = kRegisters[4], &kBlueLut = kRegisters[7],
                         &kCon3 = kRegisters[16];
constexpr const Register &register_at(uint32_t offset) { return kRegisters[offset / 4]; }
static_assert(kBlueLut.name == "BLUELUT" && kCon3.name == "LCDCON3" && register_at(0x44).name == "DITHMODE");

// LCDCON1
constexpr Field kEnvid = bit(0), kInvvd = bit(1), kOtherInversions = bits(4, 2),  // INVFRAME, INVLINE, INVCLK
    kDismode = bits(6, 5), kWdly = bits(9, 8), kWlh = bits(11, 10), kClkval = bits(21, 12);
constexpr uint32_t kSingleScan4Bit = 1;
// LCDCON2
constexpr Field kLineval = bits(9, 0), kHozval = bits(20, 10), kLineblank = bits(31, 21);
// LCDSADDR1, LCDSADDR2
constexpr Field kBase21to1 = bits(20, 0), kBank = bits(26, 21), kModesel = bits(28, 27), kBswp = bit(29);
constexpr uint32_t kMono = 0, kGrey4 = 1, kGrey16 = 2, kColour = 3;
// LCDSADDR3: half-words
constexpr Field kPagewidth = bits(8, 0), kOffsize = bits(19, 9);
// LCDCON3
constexpr Field kSelfRefresh = bit(0);
constexpr uint32_t kVdLines = 4;  // data lines of a 4-bit panel: pixels per VCLK

// The refresh a passive STN panel shows steadily. The board's panel module
// has no data sheet at hand; such modules are typically driven at 60-100
// frames/s, itself an unsure figure. The model takes half the bottom and
// twice the top of that, so that it flags set-ups that are clearly wrong
// (CLKVAL worked out for another mclk or put in another field, the PLL not
// yet running) and leaves the choice of a rate to the firmware: well below
// 30 frames/s any passive panel flickers (its drive changes polarity every
// frame), well above 200 each row is driven too briefly for its contrast.
// The rate is 1 / frame_period(), the controller's timing as recalled for the
// chip's family (also unsure); the firmware's set-up gives 59.4 frames/s.
constexpr uint64_t kSlowestRate = 30, kFastestRate = 200;  // frames/s
// LCDCON1's bits that time the panel.
constexpr uint32_t kCon1Timing = kClkval.mask() | kWlh.mask() | kWdly.mask();

// The mclk cycles of a line besides its VCLKs: the VLINE pulse (WLH), its
// delay to VCLK (WDLY) and LINEBLANK.
uint32_t line_mclk(uint32_t con1, uint32_t con2) {
    return 4 * (kWlh.of(con1) + 1) + 4 * (kWdly.of(con1) + 1) + kLineblank.of(con2);
}

constexpr uint32_t kInBank = 0x003fffff;  // A[21:0]: the DMA's address counter; A[27:22] stay

// The frame DMA's address counter: it starts at the frame start, starts over
// there on reaching the end address, and wraps inside its bank. byte() reads
// in the order of BSWP; a word where nothing answers reads as zero data.
class FrameDma {
public:
    FrameDma(MemoryView &memory, uint32_t saddr1, uint32_t saddr2)
        : memory_(memory),
          bank_(kBank.of(saddr1) << 22),
          start_(kBase21to1.of(saddr1) << 1),
          end_(kBase21to1.of(saddr2) << 1),
          swap_(kBswp.in(saddr2)) {}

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

    // The n bytes from `offset` on, into `out`. Words of memory that the
    // counter runs through without meeting the end address or the bank's end
    // are read in one go.
    void read(uint32_t offset, uint32_t n, uint8_t *out) {
        uint32_t to_end = (end_ - offset) & kInBank;
        if (to_end == 0) to_end = kInBank + 1;
        if (n < to_end && offset + n <= kInBank) {
            const uint32_t first = bank_ | offset;
            if (swap_) {
                if (memory_.read_memory(first, {out, n})) return;
            } else {
                const uint32_t lo = first & ~3u;
                words_.resize(((offset + n + 3) & ~3u) - (offset & ~3u));
                if (memory_.read_memory(lo, words_)) {
                    for (uint32_t k = 0; k < n; ++k) out[k] = words_[((first + k) ^ 3u) - lo];
                    return;
                }
            }
        }
        for (uint32_t k = 0; k < n; ++k) {
            out[k] = byte(offset);
            offset = advance(offset, 1);
        }
    }

    // The first word of this fetch where nothing answered.
    std::optional<uint32_t> fault() const { return fault_; }

private:
    MemoryView &memory_;
    const uint32_t bank_, start_, end_;
    const bool swap_;
    uint32_t word_addr_ = 0, word_ = 0;
    bool word_valid_ = false;
    std::vector<uint8_t> words_;
    std::optional<uint32_t> fault_;
};

// The levels of the pixels of each byte value, leftmost (high bits) first.
using ByteLevels = std::array<std::array<uint8_t, 8>, 256>;

void fill_byte_levels(ByteLevels &of_byte, const std::array<uint8_t, 16> &level, uint32_t bits) {
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t b = 0; b < 256; ++b) {
        for (uint32_t k = 0; k < 8 / bits; ++k) of_byte[b][k] = level[(b >> (8 - bits * (k + 1))) & mask];
    }
}

// Pixels x .. x_end - 1 of a line of Bits-bit values, from the line's bytes.
template <uint32_t Bits>
void show_line(const ByteLevels &of_byte, const std::vector<uint8_t> &bytes, int x, int x_end, uint8_t *out) {
    constexpr int kPerByte = 8 / Bits;
    const auto pixel = [&](int at) { return of_byte[bytes[static_cast<size_t>(at / kPerByte)]][static_cast<size_t>(at % kPerByte)]; };
    for (; x < x_end && x % kPerByte != 0; ++x) *out++ = pixel(x);
    for (; x + kPerByte <= x_end; x += kPerByte, out += kPerByte) {
        std::memcpy(out, of_byte[bytes[static_cast<size_t>(x / kPerByte)]].data(), kPerByte);
    }
    for (; x < x_end; ++x) *out++ = pixel(x);
}

}  // namespace

Lcd::Lcd(Clock &clock, MemoryView &memory, SysCtl &sysctl, Log &log)
    : clock_(clock), memory_(memory), sysctl_(sysctl), log_(log), regs_(kRegisters) {
    reset();
    sysctl_.on_clock_change([this] { check_refresh(); });
}

std::span<const Register> Lcd::registers() const { return kRegisters; }

void Lcd::reset() {
    regs_.reset();
    refresh_checked_ = {};
}

uint32_t Lcd::read(uint32_t offset, unsigned) { return regs_.read(offset); }

void Lcd::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
    check_setup(offset);
    if (offset == kCon1.offset || offset == kCon2.offset) check_refresh();
}

void Lcd::check_setup(uint32_t offset) {
    const Register &r = register_at(offset);
    const uint32_t v = regs_[r];
    const std::string where = std::string(r.name) + " = " + hex(v) + ": ";
    switch (offset) {
        case kCon1.offset:
            if (kDismode.of(v) != kSingleScan4Bit) {
                log_.guest_error("lcd", where + "DISMODE " + std::to_string(kDismode.of(v)) +
                                            ", but the panel is 4-bit single scan; it shows white");
            }
            if (kOtherInversions.in(v)) {
                log_.unimplemented("lcd", where + "INVCLK/INVLINE/INVFRAME have no effect");
            }
            break;
        case kSaddr1.offset:
            if (kModesel.of(v) == kColour) log_.unimplemented("lcd", where + "colour mode shows white");
            break;
        case kCon3.offset:
            if (kSelfRefresh.in(v)) log_.unimplemented("lcd", where + "self-refresh has no effect");
            break;
        default: break;
    }
}

void Lcd::check_refresh() {
    const uint32_t con1 = regs_[kCon1], con2 = regs_[kCon2], mclk = clock_.mclk();
    const std::array<uint32_t, 3> setting = {con1 & kCon1Timing, con2, mclk};
    if (!showing() || setting == refresh_checked_) return;
    refresh_checked_ = setting;
    const uint32_t clkval = kClkval.of(con1);
    const std::string where = "LCDCON1 = " + hex(con1) + ", LCDCON2 = " + hex(con2) + ": ";
    if (clkval < 2) {
        log_.guest_error("lcd", where + "CLKVAL " + std::to_string(clkval) +
                                    " with the picture on; VCLK = mclk / (2 x CLKVAL) takes a CLKVAL of 2 or more");
        return;
    }
    const Picos period = frame_period();
    const uint64_t tenths = (10 * kPicosPerSecond + period / 2) / period;  // frames/s x 10
    if (tenths >= 10 * kSlowestRate && tenths <= 10 * kFastestRate) return;
    const uint32_t divisor = 2 * clkval, lineval = kLineval.of(con2), hozval = kHozval.of(con2);
    const auto text = [](uint64_t n) { return std::to_string(n); };
    log_.guest_error("lcd", where + text(tenths / 10) + "." + text(tenths % 10) + " frames/s from CLKVAL " + text(clkval) +
                                " at mclk " + text(mclk) + " Hz (VCLK mclk / " + text(divisor) + " = " +
                                text(mclk / divisor) + " Hz), " + text(lineval + 1) + " lines (LINEVAL " + text(lineval) +
                                ") of " + text(hozval + 1) + " VCLK (HOZVAL " + text(hozval) + ") and " +
                                text(line_mclk(con1, con2)) + " mclk (WLH, WDLY, LINEBLANK); a passive STN panel "
                                "of this kind shows a steady picture at roughly " + text(kSlowestRate) + "-" +
                                text(kFastestRate) + " frames/s: " +
                                (tenths < 10 * kSlowestRate ? "too slow, the picture flickers"
                                                            : "too fast, each row is driven too briefly and the picture fades"));
}

bool Lcd::showing() const { return kEnvid.in(regs_[kCon1]) && sysctl_.clock_on(kClockBit); }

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
    if (kDismode.of(regs_[kCon1]) == kSingleScan4Bit && kModesel.of(regs_[kSaddr1]) != kColour) fetch(r, levels);
    return levels;
}

void Lcd::fetch(const LcdRect &r, std::span<uint8_t> levels) {
    const uint32_t con1 = regs_[kCon1], con2 = regs_[kCon2], mode = kModesel.of(regs_[kSaddr1]);
    const uint32_t bits = mode == kGrey16 ? 4 : mode == kGrey4 ? 2 : 1;
    const int width = static_cast<int>((kHozval.of(con2) + 1) * kVdLines), lines = static_cast<int>(kLineval.of(con2) + 1);
    const uint32_t blue_lut = regs_[kBlueLut];

    // The level of each pixel value.
    std::array<uint8_t, 16> level{};
    for (uint32_t v = 0; v < (1u << bits); ++v) {
        const uint32_t l = mode == kGrey16 ? v : mode == kGrey4 ? (blue_lut >> (4 * v)) & 0xfu : (v != 0 ? 15u : 0u);
        level[v] = static_cast<uint8_t>(kInvvd.in(con1) ? 15 - l : l);
    }
    ByteLevels of_byte;
    fill_byte_levels(of_byte, level, bits);

    // Each line shows one page: PAGEWIDTH half-words, then OFFSIZE are skipped.
    // The bytes of a page past the line are fetched but not shown; the pixels
    // of a line past its page get zero data.
    const uint32_t saddr3 = regs_[kSaddr3];
    const uint32_t page_bytes = kPagewidth.of(saddr3) * 2, skip_bytes = kOffsize.of(saddr3) * 2;
    const uint32_t line_bytes = (static_cast<uint32_t>(width) * bits + 7) / 8;
    const uint32_t shown_bytes = std::min(page_bytes, line_bytes);
    FrameDma dma(memory_, regs_[kSaddr1], regs_[kSaddr2]);
    const int x_end = std::min(r.x + r.w, width), y_end = std::min(r.y + r.h, lines);
    // The bytes of the line that hold pixels r.x .. x_end - 1, the fetched ones of them.
    const uint32_t first = static_cast<uint32_t>(r.x) * bits / 8;
    const uint32_t last = (static_cast<uint32_t>(std::max(x_end, r.x)) * bits + 7) / 8;
    const uint32_t fetched_end = std::min(last, shown_bytes);
    std::vector<uint8_t> bytes(last, 0);
    uint32_t line = dma.start();
    for (int y = 0; y < y_end; ++y) {
        if (y >= r.y && r.x < x_end) {
            if (first < fetched_end) dma.read(dma.advance(line, first), fetched_end - first, &bytes[first]);
            uint8_t *out = &levels[static_cast<size_t>(y - r.y) * static_cast<size_t>(r.w)];
            if (bits == 4) show_line<4>(of_byte, bytes, r.x, x_end, out);
            else if (bits == 2) show_line<2>(of_byte, bytes, r.x, x_end, out);
            else show_line<1>(of_byte, bytes, r.x, x_end, out);
        }
        line = FrameDma::skip(dma.advance(line, page_bytes), skip_bytes);
    }
    if (const auto fault = dma.fault()) {
        log_.guest_error("lcd", "frame fetch from " + hex(*fault) + ", where nothing answers: zero data");
    }
}

Picos Lcd::frame_period() const {
    const uint32_t con1 = regs_[kCon1], con2 = regs_[kCon2];
    const uint64_t line = (kHozval.of(con2) + 1) * 2ull * kClkval.of(con1) + line_mclk(con1, con2);
    return Clock::cycles_of(line * (kLineval.of(con2) + 1), clock_.mclk());
}

void Lcd::state(StateIo &io) {
    io.mark("lcd");
    regs_.state(io);
    io(refresh_checked_);
}

}  // namespace vboard
