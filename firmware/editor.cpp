// The step editor: eight step keys toggle the steps of the current quarter
// of one track, key 1 plays the track, keys 13 and 14 leave; touches on the
// left or right middle of the screen page through the quarters.
//
// The touch handler redraws the editor from interrupt context. While the
// control loop draws on the editor screen itself (between pantalla_bloquear
// and pantalla_liberar) the handler leaves the frame buffer alone and only
// notes that the editor needs redrawing; pantalla_liberar does that redraw
// once the control loop's own drawing is over. So the two never draw at the
// same time, and the screen ends up as the handler would have left it.
//
// Timer 3 is lent to the touch handler's time-out: a key-press measurement
// or time-out of the control loop on it goes on as if the handler had not
// used it, the handler's time included (the key was held all along). A key
// let go while the handler runs is seen to be, and its hold ends, when the
// handler returns. A touch served in the few instructions between the
// control loop seeing the press and starting the timer, or seeing the
// release and stopping it, falls outside or inside the measurement: the hold
// then reads short or long by at most the handler's own time.
#include "keypad.h"
#include "proyecto.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"
#include "ts.h"

namespace {

constexpr uint8 TECLA_PLAY = 10;
constexpr uint8 TECLA_SALIR = 13;
constexpr uint8 TECLA_NADA = 255;
constexpr uint16 TOUCH_TIMEOUT = 500;  // ms for the whole touch, down to up

// Meaning of each scancode in the editor: a step cell 0..7, play, leave, or nothing.
constexpr uint8 TECLAS[16] = {
    0,          TECLA_PLAY, TECLA_NADA, 1,
    TECLA_NADA, 2,          3,          TECLA_NADA,
    TECLA_NADA, 4,          5,          TECLA_NADA,
    6,          TECLA_SALIR, TECLA_SALIR, 7,
};

volatile uint8 dibujando;  // the control loop is drawing the editor
volatile uint8 pendiente;  // isr_ts changed the editor meanwhile: redraw when done

void redibujar() {
    lcd_draw_grid();
    lcd_refresh(numTrack, 32, 0);
}

bool dentro(uint16 v, uint16 lo, uint16 hi) { return v >= lo && v <= hi; }

// The y bands of both touch zones: the key areas of rows 1 and 2, row 119 between them excluded.
bool fila_central(uint16 y) { return dentro(y, 60, 118) || dentro(y, 120, 178); }

bool zona_izquierda(uint16 x, uint16 y) { return dentro(x, 1, 78) && fila_central(y); }
bool zona_derecha(uint16 x, uint16 y) { return dentro(x, 240, 318) && fila_central(y); }

}  // namespace

void pantalla_bloquear(void) {
    dibujando = 1;
    MEMBAR;
}

void pantalla_liberar(void) {
    for (;;) {
        MEMBAR;
        dibujando = 0;
        MEMBAR;
        if (pendiente == 0) return;
        // A touch came while we drew: redraw as it would have. One arriving
        // now finds dibujando set again and asks for another round.
        dibujando = 1;
        MEMBAR;
        pendiente = 0;
        redibujar();
    }
}

uint8 tecla_pulsada(void) {
    uint8 scancode;
    do {
        scancode = keypad_getchar();
    } while (scancode == KEYPAD_FAILURE);
    return scancode < 16 ? TECLAS[scancode] : TECLA_NADA;
}

void personalizar(uint8 track_number) {
    uint8 k;
    do {
        k = tecla_pulsada();
        if (k == TECLA_PLAY) {
            conmutarPistas(track_number);
        } else if (k != TECLA_NADA && k != TECLA_SALIR) {
            // From reading the quarter to the end of drawing, a touch only
            // queues its redraw: the cell is toggled in the quarter the key
            // was read in, and the screen then shows the quarter the touch chose.
            pantalla_bloquear();
            const uint8 s = static_cast<uint8>(k + 8 * cuadrante);
            uint8 *slot = &tracks[track_number].slot[s];
            const uint8 valor = *slot == 1 ? 0 : 1;
            *slot = valor;
            MEMBAR;  // stored before anything draws it
            lcd_refresh(track_number, k, valor);
            lcd_draw_grid();
            pantalla_liberar();
        }
    } while (k != TECLA_SALIR);
}

void isr_ts(void) {
    // EINT2 is taken on the pen line's falling edge, so a bounce of the pen
    // as it lifts, or a touch that ended while the interrupt was held off,
    // asks for a touch that is already gone: waiting for it would hold
    // everything off for the whole time-out.
    if (ts_pen_down() == FALSE) {
        I_ISPC = BIT_TS;
        return;
    }
    uint16 posx = 0, posy = 0;
    timer3_saved_t timer3;
    timer3_save(&timer3);
    const uint8 r = ts_timeout_getpos(&posx, &posy, TOUCH_TIMEOUT);
    if (r != TS_TIMEOUT && modo == modoPistas) {
        if (zona_izquierda(posx, posy)) {
            cuadrante = static_cast<uint8>(cuadrante == 0 ? 3 : cuadrante - 1);
        } else if (zona_derecha(posx, posy)) {
            cuadrante = static_cast<uint8>(cuadrante == 3 ? 0 : cuadrante + 1);
        }
        if (dibujando != 0) {
            pendiente = 1;
        } else {
            redibujar();
        }
    }
    timer3_restore(&timer3);
    I_ISPC = BIT_TS;
}
