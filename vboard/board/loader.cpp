#include "board/loader.h"

#include "image_import.h"
#include "input_error.h"
#include "input_file.h"
#include "kit_assemble.h"
#include "kit_layout.h"

#include <cstring>

namespace vboard {

namespace {

static_assert(kit::kImageBase == kSoundsAddress && kit::kImageEnd <= kSoundsLimit);

std::string region(uint32_t address, uint32_t limit) { return "the region " + hex(address) + ".." + hex(limit); }

// The kit image covers the sounds exactly: anything shorter would leave
// sounds cut or missing, anything longer is not a kit.
std::vector<uint8_t> read_kit(const std::filesystem::path &file) {
    const std::string name = "sound kit " + file.string();
    std::vector<uint8_t> bytes;
    try {
        bytes = assets::read_bounded_file(file, kSoundsLimit - kSoundsAddress, region(kSoundsAddress, kSoundsLimit));
    } catch (const assets::InputFileError &e) {
        throw LoadError("sound kit " + std::string(e.what()));
    }
    if (bytes.size() != kit::kImageBytes) {
        throw LoadError(name + ": " + (bytes.empty() ? std::string("empty") : std::to_string(bytes.size()) + " bytes") +
                        "; a kit image is " + std::to_string(kit::kImageBytes) + " bytes, the sounds from " +
                        hex(kit::kImageBase) + " to " + hex(kit::kImageEnd) + " (made by kit_gen or kit_build)");
    }
    return bytes;
}

// The kit image a drumkit folder gives, built as kit_build --drumkit builds it;
// where each sound went and which were cut go to `notes`.
std::vector<uint8_t> drumkit_bytes(const std::filesystem::path &folder, std::vector<std::string> &notes) {
    try {
        const kit::KitImage image =
            kit::drumkit_image(folder, [&](const std::string &note) { notes.push_back("sound kit " + folder.string() + ": " + note); });
        return {image.bytes().begin(), image.bytes().end()};
    } catch (const assets::InputError &e) {
        throw LoadError(std::string("sound kit ") + e.what());
    }
}

// A BMP in the wallpaper's own format goes as it is, once its header is
// found to keep the firmware's copy inside the file and the region; any
// other picture the importer reads is converted to one.
std::vector<uint8_t> read_wallpaper(const std::filesystem::path &file) {
    const std::string name = "wallpaper " + file.string();
    constexpr uint64_t kRoom = kWallpaperLimit - kWallpaperAddress;
    std::vector<uint8_t> bytes;
    try {
        bytes = assets::read_bounded_file(file, assets::kMaxPictureFileBytes, "a picture may be");
    } catch (const assets::InputFileError &e) {
        throw LoadError("wallpaper " + std::string(e.what()));
    }
    if (assets::is_bmp4_wallpaper(bytes)) {
        if (bytes.size() > kRoom) {
            throw LoadError(name + ": " + std::to_string(bytes.size()) + " bytes, more than " +
                            region(kWallpaperAddress, kWallpaperLimit) + " (" + std::to_string(kRoom) + " bytes)");
        }
        if (const std::string fault = assets::bmp4_wallpaper_fault(bytes, kRoom); !fault.empty()) {
            throw LoadError(name + ": a 320 x 240 4-bit BMP, but " + fault);
        }
        return bytes;
    }
    try {
        const std::vector<std::byte> bmp =
            assets::encode_bmp4(assets::import_image(bytes, file.string(), assets::Dithering::FloydSteinberg));
        const auto *first = reinterpret_cast<const uint8_t *>(bmp.data());
        return {first, first + bmp.size()};
    } catch (const assets::InputFileError &e) {
        throw LoadError(name + ": not a 320 x 240 4-bit BMP, nor a picture to convert to one (" + e.reason() + ")");
    }
}

void place(Board &board, const std::vector<uint8_t> &bytes, uint32_t address) {
    board.bus.sdram().write(address, bytes);
}

}  // namespace

DataRegions read_data_regions(const std::filesystem::path &sounds_bin, const std::filesystem::path &wallpaper_bmp) {
    DataRegions data;
    if (!sounds_bin.empty()) {
        data.sounds = kit::is_drumkit(sounds_bin) ? drumkit_bytes(sounds_bin, data.notes) : read_kit(sounds_bin);
    }
    if (!wallpaper_bmp.empty()) data.wallpaper = read_wallpaper(wallpaper_bmp);
    return data;
}

void place_data_regions(Board &board, const DataRegions &data) {
    for (const std::string &note : data.notes) board.log.info("loader", note);
    place(board, data.sounds, kSoundsAddress);
    place(board, data.wallpaper, kWallpaperAddress);
}

}  // namespace vboard
