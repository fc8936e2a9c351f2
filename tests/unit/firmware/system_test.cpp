// System start-up on the board models: the state sys_init leaves and the order
// it gets there, the default handlers and the fatal-error report, the banner,
// the bump allocator and the watchdog that only sys_init stops.
#include "BSP/src/sys_info.h"
#include "board_fixture.h"
#include "board/firmware_state.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Each Startup test begins from the fixture's board, runs sys_init through call, and then lets
// simulated time pass so that queued console bytes reach the UART model. Results are read back
// three ways: registers by peek, bus writes through an access hook, and text from the UART output.
// Whatever must be seen during start-up, such as the hook or the sentinels in the vector table,
// has to be in place before start() is called. Tests of the fatal-error loop end by deadline,
// because that code never returns. The allocator test needs no board, only restored firmware
// state.
extern "C" char _code_start[], _code_end[], _code_size[], _data_start[], _data_end[], _data_size[], _total_size[],
    _image_end[];

namespace {

using vboard::Picos;

constexpr Picos kCycle64 = 15625;  // ps per mclk cycle at 64 MHz

// For these linker symbols the address itself is the figure, so _code_size is never dereferenced;
// its address is the size. The cast keeps the low 32 bits where the host's pointers are wider.
uint32_t value_of(const char *symbol) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(symbol)); }

// Gives lower-case digits with no prefix and no leading zeros, so 0x0c100000 becomes "c100000".
std::string hex_of(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// The banner's first and last line; BannerLayoutWithTheReferenceFigures pins its length at 43.
const std::string kStars = "*******************************************";
// "Mon dd yyyy (hh:mm:ss)" as __DATE__ and __TIME__ give them.
const std::regex kBuildStamp(R"([A-Z][a-z]{2} [ 123][0-9] [0-9]{4} \([0-9]{2}:[0-9]{2}:[0-9]{2}\))");
// Built from the compiler's own macros, so the expected text follows whichever GCC builds the
// tests.
const std::string kCompiler =
    std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);

// sys_init is run by an explicit start() in each test and not during fixture set-up, which leaves
// room to install a hook or fill memory first.
class Startup : public BoardTest {
protected:
    // Lets the transmitter empty its FIFO.
    void drain() { board.clock.run_until(board.clock.now() + vboard::millis(2)); }
    // The drain matters to every later look at the console: bytes still in the FIFO would be
    // missing from the output, or would turn up after a clear_output(). With UBRDIV0 at 33 and 64
    // MHz the line runs at 64000000 / (16 x 34), about 117647 baud, so 16 ten-bit frames need
    // roughly 1.4 ms of the 2 ms allowed.
    void start() {
        call(sys_init);
        drain();
    }

    // The banner with the build stamp cut out, which is checked on its own.
    std::string banner_without_stamp(const std::string &out) {
        // The stamp is found by position, so this prefix must match up to the last character
        // before it. The output must also be at least this long, since substr throws
        // std::out_of_range when it starts past the end.
        const std::string before = kStars + "\n\nKuvo Firmware 0.01\nCompilado: ";
        EXPECT_EQ(out.substr(0, before.size()), before);
        // 22 is the fixed width of the stamp: 11 characters of date, a space and 10 for the time
        // in parentheses. __DATE__ pads a one-digit day with a space, which keeps the width
        // constant and is why the pattern accepts a blank there.
        const std::string stamp = out.substr(before.size(), 22);
        EXPECT_TRUE(std::regex_match(stamp, kBuildStamp)) << "build stamp " << ::testing::PrintToString(stamp);
        return out.substr(0, before.size()) + "<stamp>" + out.substr(before.size() + 22);
    }
};

// ---- sys_init ---------------------------------------------------------------

struct RegisterCase {
    const char *name;
    uint32_t addr;
    // What a read returns after start-up, which can differ from what was written when a register
    // does not implement all its bits.
    uint32_t value;
};

TEST_F(Startup, LeavesTheChipAsEveryDriverExpects) {
    start();
    EXPECT_EQ(mclk, 64000000u);
    // mclk is the firmware's own idea of the clock and this is the model's; delays and baud rates
    // come out right only while the two agree.
    EXPECT_EQ(board.clock.mclk(), 64000000u);
    // INTMSK = 0xFFFFFFFF: the chip keeps its 27 implemented bits.
    const RegisterCase expected[] = {
        {"WTCON", WTCON.address, 0},
        {"INTMSK", INTMSK.address, 0x07FFFFFF},
        {"INTCON", INTCON.address, 1},
        {"INTMOD", INTMOD.address, 0},
        {"PLLCON", PLLCON.address, 0x38021},
        {"CLKCON", CLKCON.address, 0x7FF8},
        {"CLKSLOW", CLKSLOW.address, 8},
        {"LOCKTIME", LOCKTIME.address, 0xFFF},
        {"SYSCFG", SYSCFG.address, 0},
        {"I_PMST", I_PMST.address, 0x1F1B},
        {"I_PSLV", I_PSLV.address, 0x1B1B1B1B},
        {"PCONB", PCONB.address, 0x14F},
        {"PCONE", PCONE.address, 0x255A9},
        {"PCONG", PCONG.address, 0xF5FF},
        {"PUPG", PUPG.address, 0x30},
        {"EXTINT", EXTINT.address, 0x22000220},
        {"UBRDIV0", UBRDIV0.address, 33},
    };
    for (const RegisterCase &r : expected) EXPECT_EQ(peek(r.addr), r.value) << r.name;
    // The mask 0xdf drops bit 5, the Thumb state bit, which depends on how the code was built. In
    // 0x53 the mode bits are 0x13 (SVC), bit 6 is set to hold FIQ off and bit 7 is clear to let
    // IRQs in.
    EXPECT_EQ(cpu.cpsr_value() & 0xdf, 0x53u) << "SVC mode, IRQ enabled, FIQ disabled";
    EXPECT_EQ(pISR_TIMER0, ISR_ADDR(isr_TIMER0_dummy));
    EXPECT_EQ(pISR_TS, ISR_ADDR(isr_TS_dummy));
}

TEST_F(Startup, WritesTheChipInItsOrder) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    // The hook goes in before start() so that the very first write is caught. It sees the value
    // put on the bus, hence INTMSK appears below as 0xFFFFFFFF although it reads back as
    // 0x07FFFFFF.
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write) writes.emplace_back(addr, value);
    });
    start();
    // The watchdog is stopped and interrupts are masked before anything slow or disruptive
    // happens. LOCKTIME comes ahead of PLLCON because it sets how long the chip waits for the PLL
    // to settle after that write.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {WTCON.address, 0},          {INTMSK.address, 0xFFFFFFFF}, {LOCKTIME.address, 0xFFF},
        {PLLCON.address, 0x38021},   {CLKSLOW.address, 8},         {CLKCON.address, 0x7FF8},
        {SBUSCON.address, 0x8000001B}, {SYSCFG.address, 0},        {I_PMST.address, 0x1F1B},
        {I_PSLV.address, 0x1B1B1B1B}, {INTMOD.address, 0},         {EXTINTPND.address, 0xFFFFFFFF},
        {I_ISPC.address, 0xFFFFFFFF}, {INTCON.address, 1},
    };
    // port_init, twice: per port data, configuration, pull-ups; then SPUCR, EXTINT.
    const uint32_t high = 0xFFFFFFFF;
    // Each pass lists only the 14 values that vary, in the order the ports are written. The data
    // registers are left out because they take all ones in both passes.
    for (const auto &pass : {std::vector<uint32_t>{0x0FE, 0x14F, 0x55555555, 0xFFFFFFFF, 0x5555, 0xFFFFFFFF, 0x15555,
                                                   0xFFFFFFFF, 0x2555, 0xFFFFFFFF, 0x5555, 0xFFFFFFFF, 7, 0x22222222},
                             std::vector<uint32_t>{0x0FE, 0x14F, 0x5FF555FF, 0x94FB, 0xAAAA, 0xFF, 0x255A9, 0x1FB,
                                                   0x251A, 0x74, 0xF5FF, 0x30, 7, 0x22000220}}) {
        // A port's data register precedes its configuration, so a pin that becomes an output
        // already has its high level latched and does not glitch low.
        const std::vector<std::pair<uint32_t, uint32_t>> port_writes = {
            {PDATA.address, high}, {PCONA.address, pass[0]},  {PDATB.address, high},  {PCONB.address, pass[1]},
            {PDATC.address, high}, {PCONC.address, pass[2]},  {PUPC.address, pass[3]}, {PDATD.address, high},
            {PCOND.address, pass[4]}, {PUPD.address, pass[5]}, {PDATE.address, high}, {PCONE.address, pass[6]},
            {PUPE.address, pass[7]}, {PDATF.address, high},   {PCONF.address, pass[8]}, {PUPF.address, pass[9]},
            {PDATG.address, high}, {PCONG.address, pass[10]}, {PUPG.address, pass[11]}, {SPUCR.address, pass[12]},
            {EXTINT.address, pass[13]},
        };
        expected.insert(expected.end(), port_writes.begin(), port_writes.end());
    }
    // Strictly greater, because the last check reads one element past the expected ones: 14 system
    // writes and 2 x 21 port writes make 56, and writes[56] is examined.
    ASSERT_GT(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i], expected[i]) << "write " << i << " to " << vboard::hex(writes[i].first);
    }
    EXPECT_EQ(writes[expected.size()].first, CLKCON.address) << "then the console powers its UART";
}

TEST_F(Startup, PutsItsOwnDefaultHandlerBehindEveryVector) {
    constexpr uint32_t kSentinel = 0xA5A5A5A5;
    // Covers 34 words, as many as the 32 handlers plus the two words that must keep the sentinel.
    for (uint32_t off = 0; off <= 0x84; off += 4) {
        std::memcpy(board.bus.sdram().host(ISR_TABLE_ADDRESS + off), &kSentinel, 4);
    }
    start();
    std::set<uint32> handlers;
// Expanded once per name in KUVO_DUMMY_ISRS. The set is needed because the equality check alone
// would still pass if two dummy handlers shared one address.
#define KUVO_CHECK_VECTOR(NAME)                                               \
    EXPECT_EQ(pISR_##NAME, ISR_ADDR(isr_##NAME##_dummy)) << "pISR_" #NAME; \
    handlers.insert(static_cast<uint32>(pISR_##NAME));
    KUVO_DUMMY_ISRS(KUVO_CHECK_VECTOR)
#undef KUVO_CHECK_VECTOR
    EXPECT_EQ(handlers.size(), 32u) << "each vector its own handler";
    // Still holding the sentinel shows that sys_init did not write here, which a zero-filled table
    // could not tell apart from a write of 0.
    EXPECT_EQ(pISR_RESET, kSentinel);
    EXPECT_EQ(KUVO_ISR_WORD(0x14), kSentinel) << "the reserved word";
}

TEST_F(Startup, EachDefaultHandlerNamesItsVector) {
    start();
    struct Handler {
        const char *name;
        void (*isr)();
    };
    const Handler handlers[] = {
#define KUVO_HANDLER(NAME) {#NAME, isr_##NAME##_dummy},
        KUVO_DUMMY_ISRS(KUVO_HANDLER)
#undef KUVO_HANDLER
    };
    for (const Handler &h : handlers) {
        // Cleared per handler, so the exact comparison below also catches a message that is
        // printed twice.
        board.uart.clear_output();
        const auto outcome = run_for(h.isr, vboard::millis(5));
        drain();
        // Stopping at the deadline is the pass condition: a default handler must not return to the
        // code it interrupted.
        EXPECT_EQ(outcome.stop, vboard::NativeCpu::Stop::Deadline) << h.name;
        EXPECT_EQ(board.uart.output(), std::string("\n\n*** ERROR FATAL: ejecutando isr_") + h.name + "_dummy");
    }
}

// ---- fatal error ------------------------------------------------------------

TEST_F(Startup, UnexpectedTimerInterruptReportsAndBlinksForEver) {
    start();
    board.uart.clear_output();
    board.segs.clear_history();
    board.leds.clear_history();
    // The request is made while the line is still masked, so it stays pending until the firmware
    // code below opens the mask and is taken at that point.
    board.intc.request(12);  // timer 1, which nobody opened
    // A second request later: interrupts must stay off in the blink loop.
    vboard::Event again(board.clock, [&] { board.intc.request(12); });
    again.schedule_in(vboard::millis(30));
    // 80 ms holds 12 full phases of 6.25 ms, enough for the ten changes required below, and leaves
    // the second request at 30 ms well inside the blinking.
    const auto outcome = run_for([] { INTMSK &= ~(BIT_TIMER1 | BIT_GLOBAL); }, vboard::millis(80));
    ASSERT_EQ(outcome.stop, vboard::NativeCpu::Stop::Deadline) << outcome.detail;
    EXPECT_EQ(board.uart.output(), "\n\n*** ERROR FATAL: ejecutando isr_TIMER1_dummy");
    EXPECT_EQ(cpu.irqs_taken(), 1u);
    EXPECT_EQ(cpu.cpsr_value() & 0x9f, 0x92u) << "still in IRQ mode with IRQs disabled";

    // "E" and both LEDs together, dark and lit in turn, 100000 loop passes each.
    const Picos half = 100000 * 4 * kCycle64;
    const auto &segs = board.segs.history();
    const auto &leds = board.leds.history();
    ASSERT_GE(segs.size(), 10u);
    ASSERT_EQ(leds.size(), segs.size());
    for (size_t i = 0; i < segs.size(); ++i) {
        // The loop starts lit, so even entries are lit. The display is active low: 0xFF turns
        // every segment off.
        const bool lit = i % 2 == 0;
        EXPECT_EQ(segs[i].value, lit ? 0x70 : 0xFF) << "latch write " << i;
        EXPECT_EQ(leds[i].left, lit) << "LED change " << i;
        EXPECT_EQ(leds[i].right, lit) << "LED change " << i;
        // The display latch is written before the LEDs in each phase, less than a microsecond
        // apart, and the next phase starts one delay later.
        EXPECT_GT(leds[i].time, segs[i].time);
        EXPECT_LT(leds[i].time, segs[i].time + vboard::micros(1));
        if (i > 0) {
            EXPECT_GE(segs[i].time - segs[i - 1].time, half);
            EXPECT_LT(segs[i].time - segs[i - 1].time, half + vboard::micros(1));
        }
    }
    EXPECT_EQ(vboard::SegsLatch::decode(segs[0].value), 'E');
}

// ---- banner -----------------------------------------------------------------

std::string expected_banner(uint32_t clock_hz, const image_figures &f) {
    // Leaves the parenthesis open, since the total line goes on with a percentage while the other
    // two close it at once.
    auto kb = [](uint32_t n) {
        return std::to_string(static_cast<int32_t>(n / 1024)) + "KB (" + std::to_string(static_cast<int32_t>(n)) + " B";
    };
    return kStars + "\n\nKuvo Firmware 0.01\nCompilado: <stamp>" + "\n- Compilador ......... GCC " + kCompiler +
           "\n- Plataforma ......... Embest S3CEV40" + "\n- CPU ................ S3C44B0X (ARM7TDMI)" +
           "\n- Memoria ROM ........ 2 MB" + "\n- Memoria RAM ........ 8 MB" + "\n- Memoria Cache ...... desactivada" +
           "\n- Reloj .............. " + std::to_string(clock_hz / 1000000) + " MHz\n" +
           "\nMemoria total usada: " + kb(f.total_size) + ", " +
           std::to_string(static_cast<int32_t>(f.total_size * 100u / (8u << 20))) + "%)" +
           "\n- Programa ........... " + kb(f.code_size) + ")" + "\n    Dir. de inicio ... 0x" + hex_of(f.code_start) +
           "\n    Dir. de fin ...... 0x" + hex_of(f.code_end - 1) + "\n- Datos globales ..... " + kb(f.data_size) + ")" +
           "\n    Dir. de inicio ... 0x" + hex_of(f.data_start) + "\n    Dir. de fin ...... 0x" + hex_of(f.data_end - 1) +
           "\n" + kStars + "\n";
}

TEST_F(Startup, BannerReportsThisBuildsImage) {
    start();
    // These figures change with every link, so the expected text has to be computed; the next test
    // uses fixed figures and literal text instead.
    const image_figures real{value_of(_code_start), value_of(_code_end), value_of(_code_size), value_of(_data_start),
                             value_of(_data_end),   value_of(_data_size), value_of(_total_size)};
    EXPECT_EQ(banner_without_stamp(board.uart.output()), expected_banner(64000000, real));
}

TEST_F(Startup, BannerLayoutWithTheReferenceFigures) {
    // Code 32004 bytes from 0x0c100000, then 6745 bytes of data.
    const image_figures figures{0x0c100000, 0x0c107d04, 32004, 0x0c107d04, 0x0c10975d, 6745, 38749};
    start();
    // Drops the banner that start() already printed, leaving only the one under test.
    board.uart.clear_output();
    call([&] { show_banner(64000000, figures); });
    drain();
    const std::string expected = kStars + "\n" +
                                 "\nKuvo Firmware 0.01"
                                 "\nCompilado: <stamp>"
                                 "\n- Compilador ......... GCC " +
                                 kCompiler +
                                 "\n- Plataforma ......... Embest S3CEV40"
                                 "\n- CPU ................ S3C44B0X (ARM7TDMI)"
                                 "\n- Memoria ROM ........ 2 MB"
                                 "\n- Memoria RAM ........ 8 MB"
                                 "\n- Memoria Cache ...... desactivada"
                                 "\n- Reloj .............. 64 MHz\n"
                                 "\nMemoria total usada: 37KB (38749 B, 0%)"
                                 "\n- Programa ........... 31KB (32004 B)"
                                 "\n    Dir. de inicio ... 0xc100000"
                                 "\n    Dir. de fin ...... 0xc107d03"
                                 "\n- Datos globales ..... 6KB (6745 B)"
                                 "\n    Dir. de inicio ... 0xc107d04"
                                 "\n    Dir. de fin ...... 0xc10975c"
                                 "\n" +
                                 kStars + "\n";
    EXPECT_EQ(banner_without_stamp(board.uart.output()), expected);
    EXPECT_EQ(kStars.size(), 43u);
}

// ---- getmem -----------------------------------------------------------------

// Sizes asked in turn and where each block starts, counted from the first
// multiple of 4 at or after the end of the image.
TEST(Getmem, AlignsEachBlockToFourBytesAfterTheImage) {
    // The offsets assume a heap that still begins at the image end, so blocks handed out by
    // earlier tests must not count.
    vboard::firmware_state::restore();
    const uintptr_t end = reinterpret_cast<uintptr_t>(_image_end);
    const uintptr_t base = (end + 3) & ~uintptr_t{3};
    const std::pair<uint32, uintptr_t> steps[] = {
        {0, 0},   // getmem(0) only aligns: the heap now starts at base
        {1, 0},   // the heap is at base + 1, a 4k + 1 address
        {1, 4},   // 4k + 1 gives 4k + 4
        {4, 8},   // and a following block starts at 4k + 8
        {0, 12},  // 4k + 12 is aligned already
        {3, 12},
        {0, 16},  // 4k + 15 rounded up; getmem(0) leaves the heap there
        {0, 16},
        {7, 16},
        {2, 24},
    };
    // The steps share one growing heap and cannot be reordered or run alone: each offset depends
    // on all the sizes before it.
    for (const auto &[n, offset] : steps) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(getmem(n)), base + offset) << "getmem(" << n << ")";
    }
}

// ---- watchdog ---------------------------------------------------------------

void busy() {
    // Never returns and never services the watchdog, so a run ends only by reset or deadline.
    for (;;) platform::delay_loop(1000000);
}

TEST_F(BoardTest, WatchdogResetsTheBoardWhenTheFirmwareLeavesItRunning) {
    // Uses the bare fixture without sys_init, leaving the watchdog and the 8 MHz clock at their
    // reset settings. The 10 s limit lies beyond the expected 8.454144 s.
    const auto outcome = run_for(busy, vboard::seconds(10));
    EXPECT_EQ(outcome.stop, vboard::NativeCpu::Stop::Reset) << outcome.detail;
    // Power-on setting: 0x8000 ticks of 129 x 16 cycles at 8 MHz.
    EXPECT_EQ(board.clock.now(), vboard::micros(8454144));
    EXPECT_EQ(board.watchdog.resets(), 1u);
}

TEST_F(Startup, StartupStopsTheWatchdog) {
    start();
    // At 64 MHz the power-on watchdog period of 67633152 cycles would last about 1.06 s, so 10 s
    // would show a reset many times over.
    const auto outcome = run_for(busy, vboard::seconds(10));
    EXPECT_EQ(outcome.stop, vboard::NativeCpu::Stop::Deadline) << outcome.detail;
    EXPECT_EQ(board.watchdog.resets(), 0u);
}

}  // namespace
