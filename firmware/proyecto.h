// The sequencer application: track table, user-interface state, screens,
// step editor, touch handler and the mixer.
#pragma once

#include "common_types.h"
#include "fix_types.h"
#include "platform.h"

#define FS 16000           // mixer ticks per second, one output frame each
#define NUM_TRACKS 16
#define NUM_SLOTS 32       // steps in a pattern
#define SPM 480            // steps per minute
#define TPS (FS / (SPM / 60))  // ticks per step (2000: 125 ms)

#define Prime 0
#define Ssegu 1
#define Terce 2
#define Cuart 3

#define REC_BUFFER3 ((fix16 *)0x0c700000)
#define REC_BUFFER7 ((fix16 *)0x0c74E200)
#define REC_BUFFERB ((fix16 *)0x0c79C400)
#define REC_SIZE 320000    // bytes: 80000 stereo frames, 5 s at FS

#define modoPistas 0       // step editor shown
#define modoTracks 1       // track screen shown

#define Entrada ((uint8 *)0x0c210000)  // wallpaper bitmap of the track screen

static_assert(TPS == 2000);
static_assert(REC_SIZE % 4 == 0);

struct track_t {
    fix16 *saddr;  // first frame; NULL while the track has no sound
    fix16 *eaddr;  // one past the last frame
    fix16 *caddr;  // next frame to mix
    uint8 on;
    uint8 playing;
    uint8 loop;    // 1: pattern track, 0: one-shot track
    uint8 slot[NUM_SLOTS];
};

static_assert(offsetof(track_t, on) == 3 * sizeof(fix16 *));
static_assert(offsetof(track_t, slot) == 3 * sizeof(fix16 *) + 3);

extern track_t tracks[NUM_TRACKS];

extern volatile uint8 modo;
extern volatile uint8 cuadrante;
extern volatile uint8 numTrack;

void conmutarPistas(uint8 track);

// Mixer: the timer-0 interrupt handler.
void isr_timer0(void) ISR_ATTR;

// Screens.
void lcd_draw_grid(void);
void lcd_refresh(uint8 track, uint8 slot, uint8 valor);

// Step editor and touch navigation.
uint8 tecla_pulsada(void);
void personalizar(uint8 track_number);
void isr_ts(void) ISR_ATTR;
// The control loop's drawing on the editor screen goes between these two:
// meanwhile isr_ts does not draw, and pantalla_liberar redraws the editor if
// a touch changed it.
void pantalla_bloquear(void);
void pantalla_liberar(void);
