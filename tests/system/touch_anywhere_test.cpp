// Touches anywhere on the panel, on both CPUs: points off the screen (mapped
// through the panel model past its calibrated edges, where the ADC reads the
// ends of its range) and raw ADC codes, on the track screen and in the step
// editor. The firmware clamps a reading beyond the calibrated extremes to the
// screen's edge, which lies outside both touch zones: such a touch changes
// nothing but redraws the editor. Raw codes inside the calibrated range land
// where the calibration maps them.
#include "cpus.h"
#include "groove.h"
#include "whole_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vboard::CpuKind;

// The editor's cells: top-left corner of the number area of cell k (screens.cpp).
constexpr int kCellX[8] = {32, 272, 112, 192, 112, 192, 32, 272};
constexpr int kCellY[8] = {16, 16, 76, 76, 136, 136, 196, 196};

struct Row {
    const char *touch;  // the scenario line
    int quarter;        // shown after it
};

// With the default panel (X codes 80..940 over x 0..319, Y 900..100 over y
// 0..239) the calibration takes those codes as the screen's extremes.
const std::vector<Row> kEditorRows = {
    {"touch raw 900 600", 1},  // x 305, y 89: the right zone
    {"touch 280 150", 2},
    {"touch -40 300", 2},             // codes 0, 0: x 0, y 239
    {"touch -40 90", 2},              // x 0, left of the left zone
    {"touch 400 150", 2},             // x 319, right of the right zone
    {"touch 280 -100", 2},            // y 0
    {"touch 280 479", 2},             // y 239
    {"touch -320 -240", 2},           // the panel's far corners
    {"touch 639 479", 2},
    {"touch raw 0 0", 2},             // the ADC's range, corner by corner
    {"touch raw 1023 1023", 2},
    {"touch raw 0 1023", 2},
    {"touch raw 1023 0", 2},
    {"touch -40 90 for 700ms", 2},    // past the 500 ms limit: ignored
    {"touch raw 900 600 for 700ms", 2},  // in the right zone, but held too long
    {"touch raw 150 350", 1},         // x 26, y 164: the left zone
};

// On the track screen a touch is read and ignored, wherever it lands.
const std::vector<const char *> kTrackScreenTouches = {"touch -40 300", "touch raw 900 600", "touch 400 150",
                                                       "touch raw 1023 0 for 700ms"};

// The editor of track 0 showing `quarter`: its number and its eight cells.
std::string editor_shows(int quarter) {
    const char *pattern = groove::kTracks[0].pattern;
    std::string s = "expect text \"SALIR\" at 122 196\nexpect text \"" + std::to_string(quarter) + "\" at 152 16 x2\n";
    for (int k = 0; k < 8; ++k) {
        const int step = 8 * quarter + k;
        const std::string at = std::to_string(kCellX[k]) + " " + std::to_string(kCellY[k]);
        if (pattern[step] == '1') {
            s += "expect text \"" + std::to_string(step) + "\" at " + at + " x2\n";
        } else {
            s += "expect area " + at + " 32 32 is white\n";
        }
    }
    return s;
}

class TouchAnywhere : public WholeBoard, public ::testing::TestWithParam<CpuKind> {
protected:
    TouchAnywhere() : WholeBoard(GetParam()) {}
};

TEST_P(TouchAnywhere, OffTheScreenAndRawCodesFollowTheCalibration) {
    std::string script = "calibrate\nwait until marker 15 off timeout 3s\n";
    for (const char *touch : kTrackScreenTouches) {
        script += std::string(touch) + "\nwait 100ms\n";
        for (int track = 0; track < 16; ++track) script += "expect marker " + std::to_string(track) + " off\n";
        script += "expect segs off\n";
    }
    script += "press 0 for 2.1s\n"
              "wait until text \"SALIR\" at 122 196 timeout 1s\n"
              "wait until screen stable for 100ms timeout 2s\n" +
              editor_shows(0);
    for (const Row &row : kEditorRows) {
        // A redraw of a quarter with steps set blanks and rewrites their
        // cells, so the screen changes until the redraw is over.
        script += std::string("# ") + row.touch + "\n" + row.touch + "\n" + "wait until text \"" +
                  std::to_string(row.quarter) + "\" at 152 16 x2 timeout 1s\n" +
                  "wait until screen stable for 100ms timeout 2s\n" + editor_shows(row.quarter);
    }
    play(script);
    EXPECT_EQ(probe.cuadrante(), 1);
    EXPECT_EQ(probe.modo(), modoPistas);
    EXPECT_EQ(probe.num_track(), 0);
}

KUVO_ON_BOTH_CPUS(TouchAnywhere);

}  // namespace
