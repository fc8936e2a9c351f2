// The firmware's own wallpaper check on either CPU: a wallpaper region whose
// BMP header would lead the copy out of it (the loader refuses such a file,
// so these are put into SDRAM behind its back, as another loader might) is
// not copied. The track screen comes up over the cleared frame buffer, with
// no fault: no SIGSEGV on the native CPU, no data abort on the board image.
#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "font8x16.h"
#include "board/loader.h"
#include "run/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vboard::CpuKind;

struct Header {
    const char *name;
    std::vector<uint8_t> bytes;  // written at offset 2 of the wallpaper: file size, reserved, pixel offset
    bool shown;                  // the wallpaper is copied
};

void PrintTo(const Header &h, std::ostream *os) { *os << h.name; }

using Param = std::tuple<CpuKind, Header>;

class FirmwareWallpaperCheck : public ::testing::TestWithParam<Param> {};

TEST_P(FirmwareWallpaperCheck, CopiesOnlyAHeaderWhosePixelsLieInTheRegion) {
    const auto &[cpu_kind, header] = GetParam();
    vboard::Board board;
    const auto cpu = vboard::boot(board, built::boot(cpu_kind));
    std::memcpy(board.bus.sdram().host(vboard::kWallpaperAddress + 2), header.bytes.data(), header.bytes.size());

    vboard::SessionOptions options;
    options.out_dir = std::filesystem::temp_directory_path() / "kuvo_wallpaper_check";
    options.time_limit = vboard::seconds(20);
    vboard::Session session(board, *cpu, options);
    // The default wallpaper's frame is dark at the top left; the cleared buffer is white there.
    const auto script = vboard::scenario::parse_text(std::string("calibrate\nwait until marker 15 off timeout 10s\n") +
                                                         (header.shown ? "expect not" : "expect") +
                                                         " pixel 0 0 is white\nexpect marker 0 off\n",
                                                     "wallpaper_check.kuvo");
    const auto report = session.run(script, vboard::scenario::Font(font));
    std::string failures;
    for (const auto &f : report.result.failures) failures += f + "\n";
    EXPECT_TRUE(report.ok()) << failures << report.stop_detail << "\nUART:\n" << board.uart.output();
    EXPECT_FALSE(report.fatal_error) << *report.fatal_error;
}

const std::vector<Header> kHeaders = {
    {"Untouched", {0x76, 0x96, 0, 0, 0, 0, 0, 0, 118, 0, 0, 0}, true},
    {"FileOf4GbPixels16MbOn", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0x01}, false},
    {"PixelOffsetWrapsTheAddressSpace", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0x00, 0xff, 0xff, 0xff}, false},
    {"FileOf32MbPixelsPastSdram", {0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xf0, 0x01}, false},
};

std::string name(const ::testing::TestParamInfo<Param> &info) {
    return std::string(std::get<1>(info.param).name) + "_" + std::string(vboard::cpu_kind_name(std::get<0>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Native, FirmwareWallpaperCheck,
                         ::testing::Combine(::testing::Values(CpuKind::Native), ::testing::ValuesIn(kHeaders)), name);
INSTANTIATE_TEST_SUITE_P(Arm, FirmwareWallpaperCheck,
                         ::testing::Combine(::testing::Values(CpuKind::Arm), ::testing::ValuesIn(kHeaders)), name);

}  // namespace
