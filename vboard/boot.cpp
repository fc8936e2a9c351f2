/*
 * Turns the boot options into a CPU that is ready to run. boot() loads the board's data regions,
 * then either loads the ELF image into an ArmCpu or gives kuvo_main to a NativeCpu, and resets the
 * result. default_board_elf() supplies the image path when the options name none.
 */
#include "boot.h"

#include "cpu/arm_cpu.h"
#include "cpu/native_cpu.h"
#include "elf.h"
#include "loader.h"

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
    std::optional<ElfImage> image;
    // Filled for the Arm kind alone, the one branch that dereferences it.
    if (options.cpu == CpuKind::Arm) image = read_elf(options.elf.empty() ? default_board_elf() : options.elf);
    load_data_regions(board, options.sounds, options.wallpaper);

    std::unique_ptr<Cpu> cpu;
    if (options.cpu == CpuKind::Arm) {
        auto arm = std::make_unique<ArmCpu>(board);
        arm->load(*image);
        cpu = std::move(arm);
    } else {
        // A weak function that was not linked in has a null address.
        if (kuvo_main == nullptr) throw std::logic_error("this program is built without the host firmware");
        cpu = std::make_unique<NativeCpu>(board, [] { kuvo_main(); });
    }
    cpu->reset();
    return cpu;
}

std::filesystem::path default_board_elf() {
    if (const char *p = std::getenv("KUVO_BOARD_ELF"); p != nullptr && *p != '\0') return p;
    return KUVO_DEFAULT_BOARD_ELF;
}

std::filesystem::path default_asset(const std::string &name) {
    // Next to the executable's build tree: <build>/vboard/apps/kuvo-run -> <build>/assets/<name>.
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Walks up from the executable's folder and stops at the root, which has no relative part.
        for (std::filesystem::path dir = exe.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
            if (std::filesystem::exists(dir / "assets" / name)) return dir / "assets" / name;
        }
    }
    // Relative to the current folder, and not checked for existence.
    return std::filesystem::path("build/release/assets") / name;
}

}  // namespace vboard
