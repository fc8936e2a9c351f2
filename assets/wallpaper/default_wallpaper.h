// The default wallpaper of the track screen: the sixteen pads of the 4 x 4
// keypad, each named after the sound of its track in the default kit, with a
// white window where the firmware draws the track's marker.
#pragma once

#include <array>
#include <string_view>

#include "bmp4.h"

namespace assets {

constexpr int kTracks = 16;
constexpr int kPadColumns = 4;
constexpr int kPadWidth = kScreenWidth / kPadColumns;  // one key's area, 80 x 60
constexpr int kPadHeight = kScreenHeight / (kTracks / kPadColumns);

// The sounds of tracks 0..15 in the default kit; 3, 7 and 11 are recorded.
inline constexpr std::array<std::string_view, kTracks> kDefaultKitNames = {
    "KICK", "SNARE",  "CLAP",    "REC 3", "TOM LO", "TOM HI", "RIM",   "REC 7",
    "CRASH", "HAT CL", "HAT OP", "REC 11", "SHAKER", "COWBELL", "CLAVE", "SWEEP",
};
inline constexpr std::array kRecordingTracks = {3, 7, 11};

struct Point {
    int x;
    int y;
};

// Top-left corner of the 8 x 16 cell in which the firmware draws the marker of
// `track`: a white cell, or a black "X" on white.
constexpr Point marker_cell(int track) {
    constexpr std::array<int, kPadColumns> kX = {50, 140, 220, 300};
    constexpr std::array<int, kTracks / kPadColumns> kY = {16, 76, 136, 196};
    return {kX[track % kPadColumns], kY[track / kPadColumns]};
}
constexpr int kMarkerWidth = 8;
constexpr int kMarkerHeight = 16;
// White around the marker cell on every side.
constexpr int kMarkerMargin = 3;

Picture draw_default_wallpaper();

}  // namespace assets
