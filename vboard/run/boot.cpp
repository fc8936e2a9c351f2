#include "run/boot.h"

#include "cpu/arm_cpu.h"
#include "cpu/native_cpu.h"
#include "board/elf.h"
#include "board/loader.h"

#include <cstdlib>
#include <stdexcept>

// The host build of the firmware's main, where it is linked in.
int kuvo_main() __attribute__((weak));

namespace vboard {

std::optional<CpuKind> parse_cpu_kind(std::string_view text) {
    if (text == "native") return CpuKind::Native;
    if (text == "arm") return CpuKind::Arm;
    return std::nullopt;
}

std::string_view cpu_kind_name(CpuKind kind) { return kind == CpuKind::Native ? "native" : "arm"; }

std::unique_ptr<Cpu> boot(Board &board, const BootOptions &options) {
    // Every file is read and checked before anything is written to the board.
    std::optional<ElfImage> image;
    if (options.cpu == CpuKind::Arm && !options.no_image) {
        const std::filesystem::path elf = options.elf.empty() ? default_board_elf() : options.elf;
        if (!std::filesystem::exists(elf)) {
            throw ElfError(elf.string() + ": no board image there (make board builds it; --cpu native runs the host build)");
        }
        image = read_elf(elf);
    }
    const DataRegions data = read_data_regions(options.sounds, options.wallpaper);

    board.bus.power_on_memory(options.ram);
    board.keypad.set_bounce(options.bounce.value_or(Keypad::Bounce{}));
    std::unique_ptr<Cpu> cpu;
    if (options.cpu == CpuKind::Arm) {
        auto arm = std::make_unique<ArmCpu>(board);
        if (image) arm->load(*image);  // refuses, writing nothing, segments outside the board's RAM
        cpu = std::move(arm);
    } else {
        if (kuvo_main == nullptr) throw std::logic_error("this program is built without the host firmware");
        cpu = std::make_unique<NativeCpu>(board, [] { kuvo_main(); });
    }
    place_data_regions(board, data);
    cpu->reset();
    return cpu;
}

namespace {

// A data file of the running program: `name` in PREFIX/share/kuvo when the
// program is installed as PREFIX/bin/PROGRAM, or else `in_build` in the
// nearest folder above the program that holds it (from
// <build>/vboard/apps/kuvo-run, <build>/assets/sounds.bin and, beside the
// build tree, build/board/kuvo.elf).
std::optional<std::filesystem::path> beside_program(const std::filesystem::path &in_build) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "kuvo" / in_build.filename();
    if (exe.parent_path().filename() == "bin" && std::filesystem::exists(installed, ec)) return installed;
    const std::filesystem::path &relative = in_build;
    for (std::filesystem::path dir = exe.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / relative, ec)) return dir / relative;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path default_board_elf() {
    if (const char *p = std::getenv("KUVO_BOARD_ELF"); p != nullptr && *p != '\0') return p;
    return beside_program("board/kuvo.elf").value_or("build/board/kuvo.elf");
}

std::filesystem::path default_asset(const std::string &name) {
    return beside_program(std::filesystem::path("assets") / name).value_or(std::filesystem::path("build/release/assets") / name);
}

}  // namespace vboard
