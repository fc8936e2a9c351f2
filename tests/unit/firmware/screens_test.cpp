// The track screen and the step editor as the panel shows them.
//
// The two golden pictures are tests/golden/*.png; after an intended change of
// a screen (or of the font) rewrite them with KUVO_UPDATE_GOLDEN=1 and look at
// them before committing.
#include "lcd_panel.h"
#include "proyecto.h"
#include "run/screenshot.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using vboard::LcdFrame;

// Markers run row by row, four to a row. Track 5 is the second marker of the second row, at (140,
// 76).
constexpr int kMarkerX[16] = {50, 140, 220, 300, 50, 140, 220, 300, 50, 140, 220, 300, 50, 140, 220, 300};
constexpr int kMarkerY[16] = {16, 16, 16, 16, 76, 76, 76, 76, 136, 136, 136, 136, 196, 196, 196, 196};
// The cells are not in a plain grid: 0 and 1 are the top corners, 2 to 5 the two middle rows, and
// 6 and 7 the bottom corners. Both cell tables and kEditorBoxes must keep this order, since they
// share the cell number as index.
constexpr int kCellX[8] = {32, 272, 112, 192, 112, 192, 32, 272};
constexpr int kCellY[8] = {16, 16, 76, 76, 136, 136, 196, 196};

struct Box {
    int left, top, right, bottom;
};
// Neighbouring boxes share their border line, for example x = 159 between cells 2 and 3, so the
// edges are not doubled.
constexpr Box kEditorBoxes[8] = {{0, 0, 79, 59},      {239, 0, 319, 59},    {79, 59, 159, 119}, {159, 59, 239, 119},
                                 {79, 119, 159, 179}, {159, 119, 239, 179}, {0, 179, 79, 239},  {239, 179, 319, 239}};

void paint_outline(LcdFrame &f, const Box &b, uint8_t level) {
    paint_rect(f, b.left, b.top, b.right, b.top, level);
    paint_rect(f, b.left, b.bottom, b.right, b.bottom, level);
    paint_rect(f, b.left, b.top, b.left, b.bottom, level);
    paint_rect(f, b.right, b.top, b.right, b.bottom, level);
}

// A number area with step n: digits 16 x 32 on white, over the whole 32 x 32 area.
void paint_step(LcdFrame &f, int cell, int n) {
    // The whole area is whitened first because a single digit covers only its left 16 columns.
    paint_rect(f, kCellX[cell], kCellY[cell], kCellX[cell] + 31, kCellY[cell] + 31, WHITE);
    paint_text(f, kCellX[cell], kCellY[cell], BLACK, std::to_string(n).c_str(), 2);
}

void paint_blank_cell(LcdFrame &f, int cell) { paint_rect(f, kCellX[cell], kCellY[cell], kCellX[cell] + 31, kCellY[cell] + 31, WHITE); }

class Screens : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // The slots are global and would otherwise keep steps set by another test. The other track
        // fields are left as the base set-up leaves them.
        for (track_t &t : tracks) std::memset(t.slot, 0, sizeof t.slot);
    }
    // A grey background shows which areas the screens paint.
    void grey_background() {
        // Dark grey differs from both black and white, so a cell painted white and a glyph painted
        // black are both visible against it.
        call([] { lcd_draw_hline(0, 319, 0, DARKGRAY, 240); });
        paint_rect(expected, 0, 0, 319, 239, DARKGRAY);
    }
    // The markers for the current track table.
    void paint_markers() {
        for (int i = 0; i < 16; ++i) {
            // Both conditions are needed: a one-shot that is sounding has on set, but its marker
            // stays black.
            const bool running = tracks[i].on != 0 && tracks[i].loop != 0;
            paint_glyph(expected, kMarkerX[i], kMarkerY[i], running ? WHITE : BLACK, 'X');
        }
    }
    LcdFrame expected;
};

// ---- track screen ---------------------------------------------------------------

TEST_F(Screens, MarkersAllBlackXWhileEveryTrackIsOff) {
    grey_background();
    call([] { lcd_refresh(16, 17, 0); });
    for (int i = 0; i < 16; ++i) paint_glyph(expected, kMarkerX[i], kMarkerY[i], BLACK, 'X');
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(Screens, MarkerWhiteOnlyForAPatternTrackThatIsOn) {
    // The test relies on track 5 following a pattern and track 8 being a one-shot. Checking this
    // first makes a change in the track table fail here and not as a puzzling picture.
    ASSERT_EQ(tracks[5].loop, 1);
    ASSERT_EQ(tracks[8].loop, 0);
    tracks[5].on = 1;
    tracks[8].on = 1;  // a one-shot sounding
    tracks[8].playing = 1;
    grey_background();
    call([] { lcd_refresh(16, 17, 0); });
    paint_markers();
    const LcdFrame got = shown();
    EXPECT_TRUE(same_picture(expected, got));
    // A white X on a white cell cannot be seen, so the marker of a running track is an empty 8 x
    // 16 block.
    for (int y = 76; y < 92; ++y) {
        for (int x = 140; x < 148; ++x) ASSERT_EQ(got.at(x, y), WHITE) << x << "," << y;
    }
    EXPECT_EQ(got.at(50 + 0, 136 + 3), BLACK);  // "X" row 3 is 0xC6
}

TEST_F(Screens, TrackScreenWithoutAWallpaperIsWhiteWithItsMarkers) {
    // Nothing loaded at Entrada: the loader finds no image and leaves the cleared screen.
    std::memset(board.bus.sdram().host(0x0c210000), 0, 64);
    tracks[0].on = 1;
    modo = modoTracks;
    call([] {
        // The clear has to come before the grid. With no valid image the wallpaper step leaves the
        // buffer alone, and the old picture would remain behind the markers.
        lcd_clear();
        lcd_draw_grid();
    });
    paint_markers();
    EXPECT_TRUE(same_picture(expected, shown()));
}

// ---- step editor -------------------------------------------------------------------

TEST_F(Screens, QuarterOfATrackShowsItsSetSteps) {
    // A quarter holds eight steps, and cell k shows step 8 * cuadrante + k. Quarter 1 covers steps
    // 8 to 15, so slots 7 and 16 lie just outside at either end.
    cuadrante = 1;
    tracks[4].slot[8] = 1;
    tracks[4].slot[7] = 1;   // other quarters are not shown
    tracks[4].slot[16] = 1;
    tracks[3].slot[9] = 1;   // nor other tracks
    grey_background();
    call([] { lcd_refresh(4, 32, 0); });
    paint_step(expected, 0, 8);
    // Cells whose step is not set are painted white too, which removes numbers left from another
    // quarter or track.
    for (int k = 1; k < 8; ++k) paint_blank_cell(expected, k);
    const LcdFrame got = shown();
    EXPECT_TRUE(same_picture(expected, got));
    for (int y = 16; y < 48; ++y) {
        for (int x = 48; x < 64; ++x) ASSERT_EQ(got.at(x, y), WHITE) << "right of the 8 at " << x << "," << y;
    }
}

TEST_F(Screens, LastCellOfTheLastQuarterShowsTwoDigits) {
    cuadrante = 3;
    tracks[12].slot[31] = 1;
    tracks[12].slot[24] = 1;
    call([] { lcd_refresh(12, 32, 0); });
    paint_step(expected, 7, 31);
    paint_step(expected, 0, 24);
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(Screens, OneCellIsWrittenAndBlankedAlone) {
    cuadrante = 0;
    grey_background();
    // A second argument below 8 picks one cell, and the third says whether to write or blank it.
    // The slots are all clear here, so the number comes from the arguments and not from the track
    // table.
    call([] { lcd_refresh(6, 2, 1); });
    paint_step(expected, 2, 2);
    EXPECT_TRUE(same_picture(expected, shown()));

    call([] { lcd_refresh(6, 2, 0); });
    paint_blank_cell(expected, 2);
    EXPECT_TRUE(same_picture(expected, shown()));

    cuadrante = 2;
    // The blanked cell 2 is not redrawn by this call, so it must stay white even though the
    // quarter has changed.
    call([] { lcd_refresh(6, 5, 1); });  // step 8 x 2 + 5
    paint_step(expected, 5, 21);
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(Screens, FormsOutsideTheTablesDrawNothing) {
    grey_background();
    call([] {
        // Valid cells are 0 to 7, with 32 standing for all of them, and valid tracks are 0 to 15.
        // Each call breaks one of these limits, and an unchecked index would read past the
        // position tables.
        lcd_refresh(0, 8, 1);    // cell 8
        lcd_refresh(15, 31, 0);  // cell 31
        lcd_refresh(16, 32, 0);  // track 16
    });
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(Screens, EditorFrameKeepsTheStepNumbers) {
    modo = modoPistas;
    cuadrante = 2;
    grey_background();
    call([] {
        // The step is drawn before the frame on purpose. Drawing the grid in this mode may add
        // only outlines and text; if it cleared the cells, the 19 from 8 * 2 + 3 would be lost.
        lcd_refresh(1, 3, 1);
        lcd_draw_grid();
    });
    paint_step(expected, 3, 19);
    for (const Box &b : kEditorBoxes) paint_outline(expected, b, BLACK);
    paint_text(expected, 152, 16, BLACK, "2", 2);
    paint_text(expected, 122, 196, BLACK, "SALIR");
    EXPECT_TRUE(same_picture(expected, shown()));
}

// ---- golden pictures -------------------------------------------------------------

void expect_golden(const LcdFrame &got, const std::string &name) {
    const std::filesystem::path path = std::filesystem::path(KUVO_SOURCE_DIR) / "tests" / "golden" / (name + ".png");
    const char *update = std::getenv("KUVO_UPDATE_GOLDEN");
    // Only the exact value 1 rewrites the file. The function then returns without comparing, so
    // such a run says nothing about whether the picture is right.
    if (update != nullptr && std::string(update) == "1") {
        vboard::save_png(path, got);
        std::cout << "rewrote " << path << "\n";
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; create it with KUVO_UPDATE_GOLDEN=1";
    const auto golden = vboard::load_png(path);
    // The loader returns no frame for a picture of a panel that is off. Such a file must stop the
    // check before the frame is dereferenced.
    ASSERT_TRUE(golden.has_value()) << path << " shows a panel that is off";
    EXPECT_TRUE(same_picture(*golden, got)) << "against " << path
                                            << " (after an intended change: KUVO_UPDATE_GOLDEN=1, then look at it)";
}

// A 320 x 240 4-bit BMP: soft grey bands with a darker frame and diagonal.
std::vector<uint8_t> synthetic_wallpaper() {
    constexpr uint32_t kOffset = 118;
    std::vector<uint8_t> f(kOffset + 38400, 0);
    // The eight words fill the header from byte 2 to byte 33. The seventh covers two 16-bit
    // fields: 1 plane at byte 26 and 4 bits per pixel at byte 28.
    const uint32_t header[] = {static_cast<uint32_t>(f.size()), 0, kOffset, 40, 320, 240, 0x00040001, 0};
    f[0] = 'B';
    f[1] = 'M';
    std::memcpy(&f[2], header, sizeof header);  // little-endian host, as the file
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The bands use levels 2 to 5, and the later assignments win, so the diagonal also
            // cuts through the frame. Pixel (100, 100) gets 2 + (2 + 1) % 4 = 5.
            int level = 2 + (x / 40 + y / 60) % 4;  // light greys by area
            if (x < 4 || x >= 316 || y < 4 || y >= 236) level = 12;
            if (std::abs(x * 3 / 4 - y) < 2) level = 9;
            const int index = 15 - level;
            // Rows are stored from the bottom up and two pixels share a byte, so the nibble of the
            // neighbour must be kept. Pixel (100, 100) has index 10 and goes to the high nibble of
            // byte 118 + 139 * 160 + 50 = 22408.
            uint8_t &b = f[kOffset + static_cast<size_t>(239 - y) * 160 + static_cast<size_t>(x) / 2];
            b = static_cast<uint8_t>(x % 2 == 0 ? (b & 0x0f) | (index << 4) : (b & 0xf0) | index);
        }
    }
    return f;
}

TEST_F(Screens, GoldenTrackScreen) {
    const auto bmp = synthetic_wallpaper();
    std::memcpy(board.bus.sdram().host(0x0c210000), bmp.data(), bmp.size());
    tracks[0].on = 1;
    tracks[5].on = 1;
    tracks[10].on = 1;
    // Track 8 is a one-shot, so the picture also covers a track that is sounding but keeps its
    // black marker.
    tracks[8].on = 1;
    tracks[8].playing = 1;
    modo = modoTracks;
    call([] {
        lcd_clear();
        lcd_draw_grid();
    });
    expect_golden(shown(), "track_screen");
}

TEST_F(Screens, GoldenEditorScreen) {
    modo = modoPistas;
    numTrack = 7;
    cuadrante = 1;
    // Steps 8, 11 and 15 appear in cells 0, 3 and 7 of quarter 1. Step 3 belongs to quarter 0 and
    // must not appear.
    for (int s : {8, 11, 15, 3}) tracks[7].slot[s] = 1;
    call([] {
        lcd_clear();
        lcd_draw_grid();
        lcd_refresh(numTrack, 32, 0);
    });
    expect_golden(shown(), "editor_screen");
}

}  // namespace
