// The pin trace read back: each signal changes at the instant of the event or
// the device access that changed it, and the frame clock runs at fs.
#include "board/board_input.h"
#include "run/pin_trace.h"
#include "temp_dir.h"
#include "vcd_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vboard::micros;
using vboard::millis;
using vboard::Picos;

class PinTraceTest : public ::testing::Test {
protected:
    // Runs `fn` at virtual time `t`, as a device or the script would.
    void at(Picos t, std::function<void()> fn) {
        events_.emplace_back(board.clock, std::move(fn));
        events_.back().schedule_at(t);
    }
    void store(uint32_t addr, uint32_t value, unsigned size = 4) { board.bus.store(addr, size, value); }

    TempDir dir;
    std::filesystem::path file = dir.path() / "board.vcd";
    vboard::Board board;
    vboard::BoardInput input{board};

private:
    std::list<vboard::Event> events_;
};

TEST_F(PinTraceTest, SignalsChangeWhenTheBoardChangesThem) {
    {
        vboard::PinTrace trace(board, file);
        // Timer 0's request, unmasked, then served.
        store(0x01e00000, 0x0);                                   // INTCON: vectored, IRQ and FIQ on
        store(0x01e0000c, 0x07ffffff & ~(1u << 26 | 1u << 13));  // INTMSK: TIMER0 only
        at(millis(1), [&] { board.intc.request(13); });
        at(millis(1) + micros(200), [&] {
            board.intc.acknowledge_irq();   // the core's IRQ entry...
            board.bus.load(0x01e00004, 4);  // ...seen at its first device access
        });
        at(millis(1) + micros(500), [&] { store(0x01e00024, 1u << 13); });  // I_ISPC
        // A key held for 500 us, the digit, the left LED.
        at(millis(2), [&] { input.press(5, micros(500)); });
        at(millis(3), [&] {
            store(0x02140000, 0x12, 1);
            store(0x01d20008, 0x7ff & ~(1u << 9));  // PCONB: PB9 an output...
            store(0x01d2000c, 0x7ff & ~(1u << 9));  // ...driven low: lit
        });
        // The interface sending at fs = 8 MHz / 16 / 256: a frame every 512 us.
        at(millis(4), [&] {
            store(0x01d18008, 0x77);   // IISPSR
            store(0x01d18004, 0x89);   // IISMOD: transmit, 16-bit, 256 fs
            store(0x01d1800c, 0x200);  // IISFCON: transmit FIFO on
            for (int i = 0; i < 4; ++i) store(0x01d18010, 0x1000u + i, 2);
            store(0x01d18000, 0x3);    // IISCON: prescaler and interface on
        });
        board.clock.run_until(millis(6));
    }
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp" + std::to_string(getpid())));
    const VcdTrace vcd(file);
    EXPECT_EQ(vcd.timescale, "1 ps");
    using C = std::vector<VcdChange>;
    const Picos t1 = millis(1), served = t1 + micros(500);
    EXPECT_EQ(vcd.of("irq.TIMER0"), (C{{0, 0}, {t1, 1}, {served, 0}}));
    EXPECT_EQ(vcd.of("irq.IRQ"), (C{{0, 0}, {t1, 1}, {served, 0}}));  // the request stays until served
    EXPECT_EQ(vcd.of("irq.INTPND"), (C{{0, 0}, {t1, 1u << 13}, {served, 0}}));
    EXPECT_EQ(vcd.of("irq.I_ISPR"), (C{{0, 0}, {t1 + micros(200), 1u << 13}, {served, 0}}));
    EXPECT_EQ(vcd.of("irq.FIQ"), (C{{0, 0}}));
    EXPECT_EQ(vcd.of("keys.KEYS"), (C{{0, 0}, {millis(2), 1u << 5}, {millis(2) + micros(500), 0}}));
    EXPECT_EQ(vcd.of("keys.EINT1"), (C{{0, 1}, {millis(2), 0}, {millis(2) + micros(500), 1}}));
    EXPECT_EQ(vcd.of("touch.EINT2"), (C{{0, 1}}));
    EXPECT_EQ(vcd.of("outputs.SEGS"), (C{{0, 0xff}, {millis(3), 0x12}}));
    EXPECT_EQ(vcd.of("outputs.LED_LEFT"), (C{{0, 0}, {millis(3), 1}}));
    EXPECT_EQ(vcd.of("outputs.LED_RIGHT"), (C{{0, 0}}));
    // Frames at 4 ms + k x 512 us, each taking its left entry at its start and
    // its right one half a frame later, while LRCK is high.
    const Picos t4 = millis(4), frame = micros(512);
    EXPECT_EQ(vcd.of("iis.TXFIFO"), (C{{0, 0}, {t4, 1}, {t4, 2}, {t4, 3}, {t4, 4}, {t4 + frame, 3}, {t4 + 3 * frame / 2, 2},
                                        {t4 + 2 * frame, 1}, {t4 + 5 * frame / 2, 0}}));
    C lrck = {{0, 0}};
    for (Picos t = t4 + frame / 2; t <= millis(6); t += frame / 2) lrck.push_back({t, lrck.back().value ^ 1});
    EXPECT_EQ(vcd.of("iis.LRCK"), lrck);
    EXPECT_EQ(vcd.widths.at("irq.INTPND"), 26u);
    EXPECT_EQ(vcd.widths.at("keys.KEYS"), 16u);
}

TEST_F(PinTraceTest, OnlyTheChosenGroupsAreTracedAndTheSaveFileShowsThem) {
    {
        vboard::PinTrace trace(board, file, vboard::PinTrace::parse_groups("outputs,iis"));
        store(0x02140000, 0x12, 1);
        board.intc.request(13);
        board.clock.run_until(millis(1));
        trace.finish();
    }
    const VcdTrace vcd(file);
    std::vector<std::string> names;
    for (const auto &[name, width] : vcd.widths) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"iis.LRCK", "iis.RXFIFO", "iis.TXFIFO", "outputs.LED_LEFT",
                                               "outputs.LED_RIGHT", "outputs.SEGS"}));
    EXPECT_EQ(vcd.of("outputs.SEGS"), (std::vector<VcdChange>{{0, 0xff}, {0, 0x12}}));

    std::ifstream in(vboard::PinTrace::save_file_of(file));
    const std::string save((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A millisecond of trace, inside the 28 ms the default zoom shows.
    EXPECT_EQ(save, "[dumpfile] \"" + std::filesystem::absolute(file).string() + "\"\n[savefile] \"" +
                        std::filesystem::absolute(dir.path() / "board.gtkw").string() +
                        "\"\n[timestart] 0\n*-33.200000 -1\n"
                        "@800200\n-iis\n@28\nboard.iis.LRCK\n@22\nboard.iis.TXFIFO[3:0]\n@22\nboard.iis.RXFIFO[3:0]\n"
                        "@1000200\n-iis\n"
                        "@800200\n-outputs\n@28\nboard.outputs.LED_LEFT\n@28\nboard.outputs.LED_RIGHT\n"
                        "@22\nboard.outputs.SEGS[7:0]\n@1000200\n-outputs\n");
}

TEST(PinTraceGroups, ListsAreReadAndAWrongWordIsNamed) {
    using vboard::PinTrace;
    EXPECT_EQ(PinTrace::parse_groups("l3"), unsigned{PinTrace::kL3});
    EXPECT_EQ(PinTrace::parse_groups("irq,keys,touch"), unsigned{PinTrace::kIrq | PinTrace::kKeys | PinTrace::kTouch});
    EXPECT_EQ(PinTrace::parse_groups("l3,iis,keys,touch,outputs,irq"), unsigned{PinTrace::kAll});
    for (const char *bad : {"", "l3,", "LEDS", "l3,intc"}) {
        try {
            PinTrace::parse_groups(bad);
            ADD_FAILURE() << "'" << bad << "' read";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("is no group of signals (they are l3, iis, keys, touch, outputs, irq, or all)"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(PinTraceTest, AFinishedTraceNoLongerWatchesTheBoard) {
    vboard::PinTrace trace(board, file);
    store(0x02140000, 0x12, 1);
    trace.finish();
    const auto size = std::filesystem::file_size(file);
    store(0x02140000, 0x34, 1);
    board.intc.request(3);
    board.clock.run_until(millis(1));
    EXPECT_EQ(std::filesystem::file_size(file), size);
    EXPECT_EQ(VcdTrace(file).of("outputs.SEGS"), (std::vector<VcdChange>{{0, 0xff}, {0, 0x12}}));
}

TEST_F(PinTraceTest, AFileThatCannotBeWrittenIsNamed) {
    try {
        vboard::PinTrace trace(board, dir.path() / "no/such/dir/board.vcd");
        FAIL() << "a trace in a missing folder";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("no/such/dir/board.vcd: cannot write the file"), std::string::npos) << e.what();
    }
}

}  // namespace
