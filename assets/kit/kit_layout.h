// Where the sound kit lives in SDRAM: one sound per track that has one, each
// in a region of its own, as the firmware's track table expects them.
//
// A sound is a run of 4-byte frames (two little-endian int16 samples, channel
// 0 first; the kit puts the same sample in both) played at kFrameRate. The
// kit image covers kImageBase up to the end of the last sound; gaps between
// sounds are zero. Tracks 3, 7 and 11 are recorded at run time and have no
// sound here.
//
// The regions' frame counts (the firmware's track table) were laid out for
// kLayoutRate frames a second. The default sounds keep those lengths in
// time: at kFrameRate each fills its first sounding_frames() frames, and the
// rest of its region is silent.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kit {

constexpr uint32_t kFrameRate = 15625;   // frames per second: the IIS line's at 64 MHz, the mixer's ticks
constexpr uint32_t kLayoutRate = 16000;  // frames per second the regions were laid out for
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kImageBase = 0x0c400000;
constexpr uint32_t kRegionBytes = 0x20000;  // one region per sound, the last one excepted

struct Sound {
    uint8_t track;
    uint32_t address;  // first frame
    uint32_t frames;
    bool one_shot;     // played once by a key press, never by the pattern
    std::string_view name;

    constexpr uint32_t end() const { return address + frames * kFrameBytes; }  // exclusive
    constexpr uint32_t offset() const { return address - kImageBase; }        // in the image
    // Frames of the default sound: the region's length in time, to the nearest frame.
    constexpr uint32_t sounding_frames() const { return (frames * kFrameRate + kLayoutRate / 2) / kLayoutRate; }
};

constexpr std::array<Sound, 13> kSounds{{
    {0, 0x0c400000, 14820, false, "KICK"},
    {1, 0x0c420000, 15327, false, "SNARE"},
    {2, 0x0c440000, 15668, false, "CLAP"},
    {4, 0x0c460000, 17054, false, "TOM LO"},
    {5, 0x0c480000, 17008, false, "TOM HI"},
    {6, 0x0c4a0000, 16474, false, "RIM"},
    {8, 0x0c4c0000, 17612, true, "CRASH"},
    {9, 0x0c4e0000, 1230, false, "HAT CL"},
    {10, 0x0c500000, 8723, false, "HAT OP"},
    {12, 0x0c520000, 4562, false, "SHAKER"},
    {13, 0x0c540000, 2536, false, "COWBELL"},
    {14, 0x0c560000, 4365, false, "CLAVE"},
    {15, 0x0c580000, 85569, true, "SWEEP"},
}};

constexpr uint32_t kImageEnd = kSounds.back().end();
constexpr uint32_t kImageBytes = kImageEnd - kImageBase;

// The sound of `track`, or nullptr for a track without one.
constexpr const Sound *find_sound(unsigned track) {
    for (const Sound &s : kSounds) {
        if (s.track == track) {
            return &s;
        }
    }
    return nullptr;
}

namespace detail {
// Sounds in track order, each at the start of the next region and inside it;
// only the last one (at the end of the image) is longer than a region.
constexpr bool regions_hold() {
    for (size_t i = 0; i < kSounds.size(); ++i) {
        const Sound &s = kSounds[i];
        if (s.address != kImageBase + i * kRegionBytes) {
            return false;
        }
        if (i > 0 && s.track <= kSounds[i - 1].track) {
            return false;
        }
        if (i + 1 < kSounds.size() && s.end() > kSounds[i + 1].address) {
            return false;
        }
    }
    return true;
}
}  // namespace detail

static_assert(detail::regions_hold());
static_assert(kImageEnd == 0x0c5d3904);

}  // namespace kit
