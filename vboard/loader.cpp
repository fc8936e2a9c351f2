/*
 * Reads the sound kit and the wallpaper into host buffers, checks file sizes against their
 * regions, and only then copies both into SDRAM. A sound path that is a folder is built into a kit
 * image instead of being read. Failures to read, fit or build surface as LoadError before any byte
 * of SDRAM has changed.
 */
#include "loader.h"

#include "input_error.h"
#include "kit_assemble.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vboard {

namespace {

// `what` names the region for the messages ("sound kit", "wallpaper").
std::vector<char> read_region_file(const std::string &what, const std::filesystem::path &file, uint32_t address,
                                   uint32_t limit) {
    if (file.empty()) return {};
    const std::string name = what + " " + file.string();
    // With an error code is_directory() does not throw; a missing file counts as no directory and
    // is reported by the open below.
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only at the read, which would give
    // a less helpful message.
    if (std::filesystem::is_directory(file, ec)) throw LoadError(name + ": is a directory, not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LoadError(name + ": cannot open (" + std::strerror(errno) + ")");
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw LoadError(name + ": read error");
    // The limit is the first address past the region: the wallpaper has 0x0c400000 - 0x0c210000 =
    // 2,031,616 bytes, and a file of just that size still fits.
    const uint64_t room = limit - address;
    if (bytes.size() > room) {
        throw LoadError(name + ": " + std::to_string(bytes.size()) + " bytes do not fit the region " +
                        hex(address) + ".." + hex(limit) + " (" + std::to_string(room) + " bytes)");
    }
    return bytes;
}

void place(Board &board, const std::vector<char> &bytes, uint32_t address) {
    if (!bytes.empty()) std::memcpy(board.bus.sdram().host(address), bytes.data(), bytes.size());
}

// The kit image a drumkit folder gives, built as kit_build --drumkit builds it;
// where each sound went and which were cut go to the board's log.
std::vector<char> drumkit_bytes(Board &board, const std::filesystem::path &folder) {
    try {
        const kit::KitImage image =
            kit::drumkit_image(folder, [&](const std::string &note) { board.log.info("loader", "sound kit " + folder.string() + ": " + note); });
        // Copied out, since the image is gone when this function returns.
        return {image.bytes().begin(), image.bytes().end()};
    } catch (const assets::InputError &e) {
        // Turned into LoadError, so callers handle one type for both kinds of sound kit.
        throw LoadError(std::string("sound kit: ") + e.what());
    }
}

}  // namespace

void load_data_regions(Board &board, const std::filesystem::path &sounds_bin, const std::filesystem::path &wallpaper_bmp) {
    std::error_code ec;
    const auto sounds = std::filesystem::is_directory(sounds_bin, ec)
                            ? drumkit_bytes(board, sounds_bin)
                            : read_region_file("sound kit", sounds_bin, kSoundsAddress, kSoundsLimit);
    const auto wallpaper = read_region_file("wallpaper", wallpaper_bmp, kWallpaperAddress, kWallpaperLimit);
    // Copying starts only when both buffers are ready. Placing the sounds before reading the
    // wallpaper would leave half a load behind if the wallpaper failed.
    place(board, sounds, kSoundsAddress);
    place(board, wallpaper, kWallpaperAddress);
}

}  // namespace vboard
