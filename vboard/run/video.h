// The board as an animation over a run: the LCD as the panel shows it, and
// beside it what the board's front shows and what the user does: the seven-
// segment digit, the two LEDs, the virtual time and the 4 x 4 keys, a held
// key lit. The board is looked at every kPeriod of virtual time and a frame
// is added whenever the look changed (the time alone is no change); finish()
// adds the look at the end, so that the last frame's LCD is the final screen.
// The recorder only reads the board: it adds an event to the clock, nothing else.
#pragma once

#include "media/animation.h"
#include "board/board.h"
#include "run/digit_segments.h"
#include "scenario/scenario.h"

#include <array>
#include <filesystem>
#include <optional>

namespace vboard {

class VideoRecorder {
public:
    static constexpr Picos kPeriod = millis(20);
    static constexpr Picos kLastFrameHeld = seconds(2);

    // A frame: the LCD at the top left, the panel to its right.
    static constexpr int kPanelWidth = 112;
    static constexpr int kWidth = LcdFrame::kWidth + kPanelWidth, kHeight = LcdFrame::kHeight;
    static constexpr Box kDigit{LcdFrame::kWidth + 12, 8, 44, 72};
    static constexpr std::array<Box, 2> kLeds{{{LcdFrame::kWidth + 68, 20, 14, 14}, {LcdFrame::kWidth + 88, 20, 14, 14}}};
    static constexpr Box kTime{LcdFrame::kWidth + 8, 92, 96, 16};
    static constexpr Box kPen{LcdFrame::kWidth + 8, 110, 96, 16};
    static constexpr int kKeySize = 23, kKeyGap = 3;
    static constexpr Box key(int k) {
        return {LcdFrame::kWidth + 6 + (k % 4) * (kKeySize + kKeyGap), 133 + (k / 4) * (kKeySize + kKeyGap), kKeySize,
                kKeySize};
    }
    // Palette entries besides the 16 grey levels (entry n: level n).
    enum Colour : uint8_t { kPanelOff = 16, kBackground, kBezel, kKeyUp, kKeyDown, kSegmentLit, kSegmentDark,
                            kLedLit, kLedDark, kText, kColours };
    static std::vector<Rgb> palette();

    // Starts looking at the board now; throws std::invalid_argument for a file
    // that is neither .png nor .gif.
    VideoRecorder(Board &board, std::filesystem::path path, scenario::Font font);

    // Adds the look at the end and writes the file whole (or throws naming it).
    void finish();
    size_t frames() const { return animation_.frames(); }
    // Its pending events (the next look): what a snapshot of the run leaves out.
    size_t pending_events() const { return tick_.pending() ? 1 : 0; }

private:
    struct Look {
        std::optional<LcdFrame> lcd;
        std::array<bool, 16> keys{};
        uint8_t segs = 0xff;
        bool led_left = false, led_right = false, pen = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;
    IndexedPicture paint(const Look &look, Picos at) const;
    void sample();

    Board &board_;
    std::filesystem::path path_;
    scenario::Font font_;
    Animation animation_;
    Picos start_;
    std::optional<Look> shown_;
    Picos shown_at_ = 0;
    Event tick_;
};

}  // namespace vboard
