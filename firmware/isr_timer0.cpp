// The mixer: the timer-0 interrupt, FS times a second.
#include "iis.h"
#include "proyecto.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 BIT_EINT2N = 0x0F7FFFFF;  // INTMSK without the touch-panel bit

FAST_DATA uint16 ticks = 0;                   // ticks left in the current step
FAST_DATA uint8 slot_number = NUM_SLOTS - 1;  // current step, counted down

#ifndef KUVO_BOARD_ASM
// A track's sound is over: it falls silent, and a one-shot track goes off.
inline void sound_ended(track_t *t) {
    t->playing = 0;
    if (t->loop == 0) {
        t->on = 0;
    }
}
#endif

}  // namespace

uint16 FS = 0;
FAST_DATA uint16 TPS = 0;

void mixer_set_rate(uint16 fs) {
    FS = fs;
    TPS = ticks_per_step(fs);
    ticks = TPS - 1;
}

#ifdef KUVO_BOARD_ASM
// The board's tick: the C++ below in ARM code. Every track's fields are at
// fixed offsets from the table (the loop unrolled: 16 tracks for a tick, 16
// for a step start); a silent track costs a word load and two tests; for a
// sounding one a single test, caddr + 1 frame below eaddr without a carry,
// stands for both of the C++'s end tests, and the rare end of a sound is
// taken out of line (.Lmix_ended); the frame goes into the FIFO as
// iis_putSample queues it. The frame, the state left in the table and every
// device write are the C++'s, in its order; INTMSK is read once (nothing
// else writes it during the tick).
//   r0 sum, r1 caddr (saddr on a step start), r2 eaddr, r3 scratch, r4 tracks,
//   r5 tracks + slot_number, r6 INTMSK as the tick set it, r12 on |
//   playing << 8 | loop << 16 (a track's word at +12), then its sample; lr
//   scratch.
static_assert(sizeof(track_t) == 48 && offsetof(track_t, saddr) == 0 && offsetof(track_t, eaddr) == 4 &&
              offsetof(track_t, caddr) == 8 && offsetof(track_t, playing) == 13 && offsetof(track_t, loop) == 14);
static_assert(NUM_TRACKS == 16 && (INTMSK.address >> 8) == (I_ISPC.address >> 8));
constexpr uint32 SRAM_BASE = 0x10000000;  // the on-chip SRAM, where the track table starts
constexpr uint32 IIS_BASE = IISFCON.address & ~0xffu;
constexpr uint32 TX_QUEUED_FOR_FRAME = 6;  // transmit FIFO entries queued at most for a frame to fit (iis.cpp)
static_assert((IISFIF.address & ~0xffu) == IIS_BASE);
FAST_CODE __attribute__((naked)) void isr_timer0(void) {
    asm volatile(R"(
    @ The frame out (as iis_putSample queues it), the tick acknowledged, the
    @ touch interrupt unmasked.
    .macro mix_out
    @ Floor of sum / 4, saturated to 16 bits.
    mov     r0, r0, asr #2
    mov     r1, r0, asr #15
    teq     r1, r0, asr #31                 @ bits 31..15 all the sign: it fits
    movne   r0, r0, asr #31
    eorne   r0, r0, #0x7f00
    eorne   r0, r0, #0xff                   @ 32767 or -32768
    mov     r2, #%c[intc]
    sub     r3, r2, #%c[intc_to_iis]
1:  ldr     r1, [r3, #%c[iisfcon]]
    and     r1, r1, #0xf0
    cmp     r1, #%c[queued] << 4
    bhi     1b                              @ no room for the frame yet (iis_putSample)
    str     r0, [r3, #%c[iisfif]]
    str     r0, [r3, #%c[iisfif]]           @ both channels
    mov     r12, #%c[timer0]
    str     r12, [r2, #%c[ispc]]            @ I_ISPC = BIT_TIMER0
    bic     r12, r6, #0xf0000000
    bic     r12, r12, #%c[eint2]
    str     r12, [r2, #%c[intmsk]]          @ INTMSK = INTMSK & BIT_EINT2N
    ldmfd   sp!, {r0-r6, r12, pc}^
    .endm

    sub     lr, lr, #4
    stmfd   sp!, {r0-r6, r12, lr}
    mov     r3, #%c[intc]
    ldr     r6, [r3, #%c[intmsk]]
    orr     r6, r6, #%c[eint2]
    str     r6, [r3, #%c[intmsk]]           @ INTMSK |= BIT_EINT2
    ldr     r2, =%c[ticks]
    mov     r4, #%c[sram]                   @ tracks (kuvo.ld)
    mov     r0, #0
    ldrh    r1, [r2]
    subs    r1, r1, #1
    bcc     .Lmix_step                      @ ticks == 0: a step starts
    strh    r1, [r2]                        @ --ticks

    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    ldr     r12, [r4, #\i*48+12]
    tst     r12, #0xff                      @ on
    tstne   r12, #0xff00                    @ playing
    beq     .Lmix_next\i
    add     r3, r4, #\i*48+4
    ldmia   r3, {r2, r3}                    @ eaddr, caddr
    adds    r1, r3, #4
    cmpcc   r1, r2
    bhs     .Lmix_end\i                     @ not two frames left: out of line
    ldrsh   r12, [r3]                       @ channel 0 of the frame
    str     r1, [r4, #\i*48+8]              @ next frame
    add     r0, r0, r12
.Lmix_next\i:
    .endr
    mix_out

.Lmix_step:
    ldrh    r1, [r2, #%c[tps] - %c[ticks]]
    sub     r1, r1, #1
    strh    r1, [r2]                        @ ticks = TPS - 1
    ldrb    r1, [r2, #%c[slot] - %c[ticks]]
    subs    r1, r1, #1
    movcc   r1, #%c[last_slot]
    strb    r1, [r2, #%c[slot] - %c[ticks]] @ slot_number counted down, from 0 to the last
    add     r5, r4, r1

    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    add     r3, r4, #\i*48
    ldmia   r3, {r1, r2, r3, r12}           @ saddr, eaddr, caddr, on | playing | loop
    tst     r12, #0xff                      @ on
    beq     .Lmix_snext\i
    ldrb    lr, [r5, #\i*48+%c[slots]]
    and     lr, lr, r12, lsr #16            @ loop & slot[slot_number]
    cmp     lr, #1
    bne     .Lmix_notrig\i
    strb    lr, [r4, #\i*48+13]             @ playing = 1, from saddr
.Lmix_sample\i:
    adds    r3, r1, #4
    cmpcc   r3, r2
    bhs     .Lmix_send\i
    ldrsh   r12, [r1]
    str     r3, [r4, #\i*48+8]
    add     r0, r0, r12
.Lmix_snext\i:
    .endr

    mix_out

    @ Out of line: a track with less than two frames left (r1 caddr, r2 eaddr).
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
.Lmix_end\i:
    mov     r1, r3
    add     r3, r4, #\i*48
    bl      .Lmix_ended
    b       .Lmix_next\i
.Lmix_send\i:
    add     r3, r4, #\i*48
    bl      .Lmix_ended
    b       .Lmix_snext\i
.Lmix_notrig\i:
    tst     r12, #0xff00                    @ playing
    beq     .Lmix_snext\i
    mov     r1, r3                          @ from caddr
    b       .Lmix_sample\i
    .endr

    @ Track r3 (caddr r1, eaddr r2): its frame if it has one, then its end
    @ of sound if no frame is left.
.Lmix_ended:
    cmp     r1, r2
    ldrlosh r12, [r1], #4
    addlo   r0, r0, r12
    str     r1, [r3, #8]
    cmp     r1, r2
    bxlo    lr
    mov     r12, #0
    strb    r12, [r3, #13]                  @ playing = 0
    ldrb    r1, [r3, #14]
    cmp     r1, #0
    streqb  r12, [r3, #12]                  @ a one-shot track goes off
    bx      lr
    .ltorg
    .purgem mix_out
)" ::[intc] "i"(INTMSK.address & ~0xffu),
                 [intmsk] "i"(INTMSK.address & 0xffu), [ispc] "i"(I_ISPC.address & 0xffu), [eint2] "i"(BIT_EINT2),
                 [timer0] "i"(BIT_TIMER0), [ticks] "i"(&ticks), [slot] "i"(&slot_number), [tps] "i"(&TPS),
                 [sram] "i"(SRAM_BASE), [slots] "i"(offsetof(track_t, slot)), [last_slot] "i"(NUM_SLOTS - 1),
                 [intc_to_iis] "i"((INTMSK.address & ~0xffu) - IIS_BASE), [iisfcon] "i"(IISFCON.address - IIS_BASE),
                 [iisfif] "i"(IISFIF.address - IIS_BASE), [queued] "i"(TX_QUEUED_FOR_FRAME));
}
#else
void isr_timer0(void) {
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
#endif
