// The sequencer application: track table, user-interface state, screens,
// step editor, touch handler and the mixer.
#pragma once

#include "common_types.h"
#include "fix_types.h"
#include "platform.h"

#define NUM_TRACKS 16
#define NUM_SLOTS 32       // steps in a pattern
#define SPM 480            // steps per minute

#define Prime 0
#define Ssegu 1
#define Terce 2
#define Cuart 3

#define REC_BUFFER3 ((fix16 *)0x0c700000)
#define REC_BUFFER7 ((fix16 *)0x0c74E200)
#define REC_BUFFERB ((fix16 *)0x0c79C400)
#define REC_SIZE 320000    // bytes: 80000 stereo frames, 5.12 s at 15625 frames/s

#define modoPistas 0       // step editor shown
#define modoTracks 1       // track screen shown

#define Entrada ((uint8 *)0x0c210000)  // wallpaper bitmap of the track screen

// Ticks per step at `fs` ticks a second, to the nearest tick: 60 / SPM s.
constexpr uint16 ticks_per_step(uint32 fs) { return static_cast<uint16>((fs * 60 + SPM / 2) / SPM); }
static_assert(ticks_per_step(15625) == 1953);  // 124.99 ms, a pattern 3.9997 s
static_assert(ticks_per_step(31250) == 3906);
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

// Mixer: the timer-0 interrupt handler. It sends one frame a tick, so it
// ticks at the line's rate: FS ticks a second (set by mixer_set_rate before
// the mixer starts), TPS = ticks_per_step(FS) a step.
extern uint16 FS;
extern uint16 TPS;
void mixer_set_rate(uint16 fs);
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
