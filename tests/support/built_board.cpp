/*
 * Wraps the build's path macros as filesystem paths and gathers them into boot options; only the
 * board image can be replaced at run time.
 */
#include "built_board.h"

#include <cstdlib>

namespace built {

std::filesystem::path board_dir() { return KUVO_BUILT_BOARD_DIR; }

std::filesystem::path board_elf() {
    // An empty variable counts as unset.
    if (const char *p = std::getenv("KUVO_BOARD_ELF"); p != nullptr && *p != '\0') return p;
    return board_dir() / "kuvo.elf";
}

std::filesystem::path kit() { return KUVO_BUILT_KIT; }

std::filesystem::path wallpaper() { return KUVO_BUILT_WALLPAPER; }

vboard::BootOptions boot(vboard::CpuKind cpu) {
    vboard::BootOptions options;
    options.cpu = cpu;
    options.elf = board_elf();
    options.sounds = kit();
    options.wallpaper = wallpaper();
    return options;
}

}  // namespace built
