// What the page cannot do: drumkits. A drumkit folder or .h2drumkit archive
// needs the kit builder's sound file readers (libsndfile), its drumkit.xml
// reader (tinyxml2) and libarchive, none of which the page is built with, and
// the page hands the board only files: every kit it is given is read as a
// kit image (a drumkit becomes one with kit_build).
#include "drumkit.h"
#include "input_error.h"
#include "kit_assemble.h"

namespace kit {

bool is_drumkit(const std::filesystem::path &) { return false; }

KitImage drumkit_image(const std::filesystem::path &folder, const std::function<void(const std::string &)> &) {
    throw assets::InputError(folder.string() + ": a drumkit is not read in the page; make a sounds.bin of it with kit_build");
}

}  // namespace kit
