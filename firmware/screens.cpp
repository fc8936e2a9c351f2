// The two screens: the track screen (wallpaper and one marker per track) and
// the step editor (eight boxes laid out like their keys, the quarter number and
// the exit label). The screen is a 4 x 4 grid of 80 x 60 areas, one per key.
#include "lcd.h"
#include "proyecto.h"

namespace {

// Top-left corner of each editor cell's 32 x 32 number area; cell k shows step
// 8 x cuadrante + k and is toggled by key 0, 3, 5, 6, 9, 10, 12, 15.
constexpr uint16 xSlot[8] = {32, 272, 112, 192, 112, 192, 32, 272};
constexpr uint16 ySlot[8] = {16, 16, 76, 76, 136, 136, 196, 196};

// Painting 11 in white blanks both digit cells of the area.
void blank_cell(uint8 k) { lcd_putint_x2(xSlot[k], ySlot[k], WHITE, 11); }

void write_step(uint8 k, uint8 step) {
    blank_cell(k);
    lcd_putint_x2(xSlot[k], ySlot[k], BLACK, step);
}

}  // namespace

void lcd_draw_grid(void) {
    if (modo == modoTracks) {
        lcd_putWallpaper(Entrada);
        lcd_refresh(16, 17, 0);
        return;
    }
    lcd_draw_box(0, 0, 79, 59, BLACK, 1);
    lcd_putint_x2(152, 16, BLACK, cuadrante);
    lcd_draw_box(239, 0, 319, 59, BLACK, 1);
    lcd_draw_box(79, 59, 159, 119, BLACK, 1);
    lcd_draw_box(159, 59, 239, 119, BLACK, 1);
    lcd_draw_box(79, 119, 159, 179, BLACK, 1);
    lcd_draw_box(159, 119, 239, 179, BLACK, 1);
    lcd_draw_box(0, 179, 79, 239, BLACK, 1);
    lcd_puts(122, 196, BLACK, "SALIR");
    lcd_draw_box(239, 179, 319, 239, BLACK, 1);
}

// Three forms: one editor cell (track <= 15, slot <= 31: slot is the cell);
// the eight cells of track's current quarter (slot 32); the track markers.
// Cells past 7 and tracks past 15 lie outside the tables and draw nothing.
void lcd_refresh(uint8 track, uint8 slot, uint8 valor) {
    // Top-left corner of track i's marker, at the key position of track i.
    static constexpr uint16 x[16] = {50, 140, 220, 300, 50, 140, 220, 300, 50, 140, 220, 300, 50, 140, 220, 300};
    static constexpr uint16 y[16] = {16, 16, 16, 16, 76, 76, 76, 76, 136, 136, 136, 136, 196, 196, 196, 196};

    const uint8 first = static_cast<uint8>(8 * cuadrante);
    if (track <= 15 && slot <= 31) {
        if (slot >= 8) return;
        if (valor == 1) {
            write_step(slot, static_cast<uint8>(slot + first));
        } else {
            blank_cell(slot);
        }
    } else if (slot == 32) {
        if (track >= NUM_TRACKS) return;
        for (uint8 k = 0; k < 8; ++k) {
            if (tracks[track].slot[k + first] == 1) {
                write_step(k, static_cast<uint8>(k + first));
            } else {
                blank_cell(k);
            }
        }
    } else {
        // White cell: a pattern track that is on; black "X": off, or one-shot.
        for (uint8 i = 0; i < NUM_TRACKS; ++i) {
            const bool running = tracks[i].on != 0 && tracks[i].loop != 0;
            lcd_putchar(x[i], y[i], running ? WHITE : BLACK, 'X');
        }
    }
}
