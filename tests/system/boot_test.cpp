// Booting the board on either CPU: the data regions in place, the board at
// power-on, the firmware started by the first run and resumed by the next,
// and a reset that starts it afresh.
#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "cpus.h"
#include "board/loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using vboard::CpuKind;
using vboard::Stop;

const std::string kBannerStart = "*******************************************\n\nKuvo Firmware 0.01";

class Boot : public ::testing::TestWithParam<CpuKind> {
protected:
    std::unique_ptr<vboard::Cpu> boot(vboard::Board &b) { return vboard::boot(b, built::boot(GetParam())); }
    std::string sdram(uint32_t addr, size_t n) {
        return std::string(reinterpret_cast<const char *>(board.bus.sdram().host(addr)), n);
    }
    vboard::Board board;
};

TEST_P(Boot, LoadsTheDataRegionsOntoABoardAtPowerOnAndTheFirstRunStartsTheFirmware) {
    board.bus.store(0x01d30000, 4, 0);  // the watchdog stopped before the boot
    auto cpu = boot(board);
    EXPECT_EQ(cpu->name(), vboard::cpu_kind_name(GetParam()));
    EXPECT_EQ(board.bus.load(0x01d30000, 4), 0x8021u) << "the watchdog is back at its power-on setting";
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 2), "BM") << "the wallpaper is in place";
    EXPECT_EQ(board.uart.output(), "") << "nothing has run yet";

    const auto out = cpu->run(board.clock.now() + vboard::millis(300));
    ASSERT_EQ(out.stop, Stop::Deadline) << out.detail;
    EXPECT_EQ(board.uart.output().substr(0, kBannerStart.size()), kBannerStart);
}

// A run stopped at a deadline goes on where it stopped: two runs end where one
// run of the same length does, with the same console and the same screen,
// after the same instructions (the ARM core's; the native CPU counts none)
// and core cycles. (The reset between them falls on a whole number of every
// clock's periods, so the devices' free-running prescalers are in the same
// phase.)
TEST_P(Boot, ARunCutInTwoEndsAsOneRun) {
    const vboard::Picos split = vboard::millis(180), end = vboard::millis(700);
    auto cpu = boot(board);
    const auto spent = [&cpu](const vboard::Cpu::Stats &from) {
        const vboard::Cpu::Stats now = cpu->stats();
        return std::array<uint64_t, 2>{now.instructions - from.instructions, now.cycles - from.cycles};
    };
    const vboard::Cpu::Stats s0 = cpu->stats();
    const vboard::Picos t0 = board.clock.now();
    ASSERT_EQ(cpu->run(t0 + split).stop, Stop::Deadline);
    ASSERT_EQ(cpu->run(t0 + end).stop, Stop::Deadline);
    const auto cut = spent(s0);
    const std::string console = board.uart.output();
    const auto frame = board.lcd.frame();

    board.uart.clear_output();
    cpu->reset();
    const vboard::Cpu::Stats s1 = cpu->stats();
    const vboard::Picos t1 = board.clock.now();
    ASSERT_EQ(cpu->run(t1 + end).stop, Stop::Deadline);
    const auto whole = spent(s1);
    EXPECT_EQ(board.uart.output(), console);
    ASSERT_EQ(board.lcd.frame().has_value(), frame.has_value());
    if (frame) {
        EXPECT_TRUE(*board.lcd.frame() == *frame) << "the screen differs";
    }
    EXPECT_EQ(cut, whole) << "instructions and cycles";
    EXPECT_GT(whole[1], 0u);
    if (GetParam() == CpuKind::Arm) {
        EXPECT_GT(whole[0], 0u);
    }
}

TEST_P(Boot, ResetStartsTheFirmwareAfresh) {
    auto cpu = boot(board);
    ASSERT_EQ(cpu->run(board.clock.now() + vboard::millis(300)).stop, Stop::Deadline);
    ASSERT_NE(board.uart.output(), "");
    board.uart.clear_output();
    cpu->reset();
    EXPECT_EQ(board.bus.load(0x01d30000, 4), 0x8021u);
    ASSERT_EQ(cpu->run(board.clock.now() + vboard::millis(300)).stop, Stop::Deadline);
    EXPECT_EQ(board.uart.output().substr(0, kBannerStart.size()), kBannerStart) << "the banner again, from main";
}

KUVO_ON_BOTH_CPUS(Boot);

}  // namespace
