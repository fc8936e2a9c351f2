// The mixer: the timer-0 interrupt, FS times a second.
#include "iis.h"
#include "proyecto.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 BIT_EINT2N = 0x0F7FFFFF;  // INTMSK without the touch-panel bit

uint16 ticks = 0;                   // ticks left in the current step
uint8 slot_number = NUM_SLOTS - 1;  // current step, counted down

// A track's sound is over: it falls silent, and a one-shot track goes off.
inline void sound_ended(track_t *t) {
    t->playing = 0;
    if (t->loop == 0) {
        t->on = 0;
    }
}

}  // namespace

uint16 FS = 0;
uint16 TPS = 0;

void mixer_set_rate(uint16 fs) {
    FS = fs;
    TPS = ticks_per_step(fs);
    ticks = TPS - 1;
}

FAST_CODE void isr_timer0(void) {
    INTMSK |= BIT_EINT2;

    bool step_start = false;
    if (ticks != 0) {
        --ticks;
    } else {
        ticks = TPS - 1;
        slot_number = slot_number != 0 ? slot_number - 1 : NUM_SLOTS - 1;
        step_start = true;
    }

    int32 sum = 0;
    for (track_t *t = tracks; t != tracks + NUM_TRACKS; ++t) {
        if (t->on == 0) {
            continue;
        }
        if (step_start && (t->loop & t->slot[slot_number]) == 1) {
            t->playing = 1;
            t->caddr = t->saddr;
        }
        if (t->playing == 0) {
            continue;
        }
        if (!(t->caddr < t->eaddr)) {  // a track without sound: nothing to read
            sound_ended(t);
            continue;
        }
        sum += *t->caddr;  // channel 0 of the frame
        t->caddr += 2;     // next frame
        if (!(t->caddr < t->eaddr)) {
            sound_ended(t);
        }
    }

    // Floor of sum / 4, saturated to 16 bits rather than wrapped: a wrapped
    // overflow would turn a loud coincidence into a sign-flipped click.
    int32 out = sum >> 2;
    if (out > 32767) {
        out = 32767;
    } else if (out < -32768) {
        out = -32768;
    }
    iis_putSample(static_cast<int16>(out), static_cast<int16>(out));

    I_ISPC = BIT_TIMER0;
    INTMSK = INTMSK & BIT_EINT2N;
}
