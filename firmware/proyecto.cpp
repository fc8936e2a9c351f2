// Track table, track switching and the control loop.
#include "proyecto.h"

#include "iis.h"
#include "keypad.h"
#include "lcd.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "segs.h"
#include "system.h"
#include "timers.h"
#include "ts.h"
#include "uda1341ts.h"

#define SND(addr) ((fix16 *)(addr))
#define P(...) {__VA_ARGS__}

// The table lives in the on-chip SRAM; its initial contents come with the image.
__attribute__((section(".spdata"))) track_t tracks[NUM_TRACKS] = {
    // saddr                eaddr                caddr on playing loop  slot[0..31]
    {SND(0x0c400000), SND(0x0c40e790), NULL, 0, 0, 1, P(0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 1,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c420000), SND(0x0c42ef7c), NULL, 0, 0, 1, P(0,0,0,0,0,0,0,0, 1,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 1,0,0,1,0,0,0,0)},
    {SND(0x0c440000), SND(0x0c44f4d0), NULL, 0, 0, 1, P(1,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {NULL,            NULL,            NULL, 0, 0, 0, P(0,1,0,0,1,0,0,0, 1,0,0,0,0,1,0,0, 0,0,0,0,1,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c460000), SND(0x0c470a78), NULL, 0, 0, 1, P(1,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,1,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c480000), SND(0x0c4909c0), NULL, 0, 0, 1, P(0,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c4a0000), SND(0x0c4b0168), NULL, 0, 0, 1, P(0,0,0,0,0,0,1,0, 0,0,0,0,1,0,0,0, 1,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {NULL,            NULL,            NULL, 0, 0, 1, P(1,0,0,0,0,0,0,1, 0,0,0,0,0,1,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c4c0000), SND(0x0c4d1330), NULL, 0, 0, 0, P(0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c4e0000), SND(0x0c4e1338), NULL, 0, 0, 1, P(0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0)},
    {SND(0x0c500000), SND(0x0c50884c), NULL, 0, 0, 1, P(0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0)},
    {NULL,            NULL,            NULL, 0, 0, 0, P(1,0,0,0,0,0,0,0, 0,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,1,0,0,0,0)},
    {SND(0x0c520000), SND(0x0c524748), NULL, 0, 0, 1, P(1,0,0,0,1,0,0,0, 1,0,0,0,1,0,0,0, 1,0,0,0,1,0,0,0, 1,0,0,0,1,0,0,0)},
    {SND(0x0c540000), SND(0x0c5427a0), NULL, 0, 0, 1, P(0,1,0,0,0,0,0,0, 0,1,0,0,0,0,0,0, 0,1,0,0,0,0,0,0, 0,1,0,0,0,0,0,0)},
    {SND(0x0c560000), SND(0x0c564434), NULL, 0, 0, 1, P(0,0,0,0,1,0,0,0, 0,0,0,0,1,0,0,0, 0,0,0,0,1,0,0,0, 0,0,0,0,1,0,0,0)},
    {SND(0x0c580000), SND(0x0c5d3904), NULL, 0, 0, 0, P(0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
};

#undef P
#undef SND

volatile uint8 modo;
volatile uint8 cuadrante;
volatile uint8 numTrack;

void conmutarPistas(uint8 track) {
    track_t &t = tracks[track];
    if (t.loop != 0) {
        t.on = t.on == 0 ? 1 : 0;
        return;
    }
    // One-shot start. The mixer may tick between any two of these stores, so
    // the position is set first and `on` last: whatever the mixer sees is
    // either the old state or a sound starting at `saddr`, never `on` and
    // `playing` with a stale `caddr`.
    t.caddr = t.saddr;
    MEMBAR;
    t.playing = 1;
    MEMBAR;
    t.on = 1;
}

namespace {

uint16 time;           // how long the last key was held, ms
uint16 *ms;            // where keypad_getchartime writes it
uint8 track_number;    // the last key: the track it stands for

constexpr uint16 LONG_PRESS = 2000;  // ms

fix16 *recording_buffer(uint8 track) {
    switch (track) {
        case 3: return REC_BUFFER3;
        case 7: return REC_BUFFER7;
        case 11: return REC_BUFFERB;
        default: return NULL;
    }
}

// Records REC_SIZE bytes of codec input into an empty recordable track; the
// mixer, and with it the step clock, stands still meanwhile. The touch
// handler is held off too: it runs for as long as a touch lasts, and the
// codec frames arriving meanwhile would be lost from the take. A touch made
// during the recording is served when it ends.
void record(uint8 track, fix16 *buffer) {
    INTMSK |= BIT_TIMER0 | BIT_TS;
    segs_putchar(8);
    iis_rec(buffer, REC_SIZE);
    tracks[track].saddr = buffer;
    tracks[track].eaddr = buffer + REC_SIZE / sizeof(fix16);
    segs_off();
    INTMSK &= ~(BIT_TIMER0 | BIT_TS);
}

void edit(uint8 track) {
    numTrack = track;
    modo = modoPistas;
    // From here on a touch redraws the editor: it waits until this first drawing is done.
    pantalla_bloquear();
    lcd_clear();
    lcd_draw_grid();
    lcd_refresh(numTrack, 32, 0);
    pantalla_liberar();
    personalizar(track);
    modo = modoTracks;
    lcd_clear();
    lcd_draw_grid();
}

}  // namespace

int main(void) {
    sys_init();
    timers_init();
    keypad_init();
    ts_init();
    segs_init();
    uda1341ts_init();
    iis_init(IIS_POLLING);
    mixer_set_rate(iis_line_rate());
    lcd_init();
    lcd_clear();
    lcd_on();
    ts_on();
    modo = modoTracks;
    lcd_draw_grid();
    time = 0;
    ms = &time;
    cuadrante = 0;
    numTrack = 0;
    timer0_open_tick(isr_timer0, FS);
    ts_open(isr_ts);

    for (;;) {
        do {
            track_number = keypad_getchartime(ms);
        } while (track_number == KEYPAD_FAILURE);

        if (time < LONG_PRESS) {
            conmutarPistas(track_number);
            lcd_draw_grid();
        } else if (recording_buffer(track_number) != NULL && tracks[track_number].saddr == NULL) {
            record(track_number, recording_buffer(track_number));
        } else {
            edit(track_number);
        }
    }
}
