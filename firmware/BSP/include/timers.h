// PWM timers: calibrated software delays, polled one-shots of timer 3,
// duration measurement and time-outs on timer 3 in units of 0.1 ms, and the
// periodic or one-shot interrupt of timer 0.
#pragma once

#include "common_types.h"

// Modes of timer0_open_ms.
#define TIMER_ONE_SHOT 0
#define TIMER_INTERVAL 1

void timers_init(void);

void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

void timer3_start(void);
uint16 timer3_stop(void);  // 0.1 ms units since timer3_start, at most 65535
void timer3_start_timeout(uint16 n);  // n units of 0.1 ms
uint16 timer3_timeout(void);          // TRUE once the time-out has run out

void timer0_open_tick(void (*isr)(void), uint16 tps);  // tps interrupts a second
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
void timer0_close(void);

// ---- Timer 3 lent to an interrupt handler ------------------------------------
// A handler that needs timer 3 (the touch handler's time-out) saves the
// interrupted program's use of it (a measurement or a time-out) first and
// restores it last. From the save on, timer 3 counts the handler's own time
// at 10 kHz, up to the handler's next start of it; restore takes the time so
// counted off the interrupted count if that was running, as if it had run on
// all along (a count that would have reached 0 reads 0), and puts back its
// prescaler, divider, control bits and count buffer. A handler that lets its
// own count run out before restoring is counted as that count.
typedef struct {
    uint32 prescaler;  // TCFG0 bits 15:8
    uint32 divider;    // TCFG1 bits 15:12
    uint32 control;    // TCON bits 19:16
    uint16 buffer;     // TCNTB3
    uint16 count;      // TCNTO3 at the save
} timer3_saved_t;

void timer3_save(timer3_saved_t *saved);
void timer3_restore(const timer3_saved_t *saved);
