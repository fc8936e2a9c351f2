// PWM timers. Timer 3 keeps no state here: every operation that starts it
// reprograms it completely, so the last start wins. The timer-0 rates assume
// mclk = 64 MHz; the timer-3 operations follow mclk.
#include "timers.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

namespace {

uint32 loop_ms = 0;  // delay-loop iterations in one millisecond; 0 until timers_init
uint32 loop_s = 0;   // delay-loop iterations in one second

// TCON: the 4-bit field of timer 0 (bits 3:0) and of timer 3 (bits 19:16).
constexpr uint32 TIMER0_FIELD = 0;
constexpr uint32 TIMER3_FIELD = 16;
constexpr uint32 TCON_START = 0x1;
constexpr uint32 TCON_UPDATE = 0x2;  // manual update: counter = TCNTBn
constexpr uint32 TCON_RELOAD = 0x8;
constexpr uint32 TCON_UPDATE_ALL = 0x2222202;  // bits 1, 9, 13, 17, 21, 25
static_assert(TCON_RELOAD == TIMER_INTERVAL << 3 && TIMER_ONE_SHOT == 0);

// TCFG1 divider codes.
constexpr uint32 DIV_2 = 0, DIV_16 = 3, DIV_32 = 4;
constexpr uint32 divisor(uint32 code) { return code >= DIV_32 ? 32 : 2u << code; }

// Calibration: 10^6 iterations in t units of 0.1 ms are 10^10 / t a second.
constexpr uint32 CALIBRATION_LOOPS = 1000000;
constexpr uint64 CALIBRATION_SCALE = 10000000000ULL;

// Timer 0 in tick mode: per range of ticks a second (up to max_tps), the
// prescaler and divider that keep the count within 16 bits at 64 MHz.
constexpr uint32 TICK_MCLK = 64000000;  // Hz
struct TickRange {
    uint16 max_tps;
    uint8 prescaler;
    uint8 divider;
    uint32 clock;  // Hz
};
constexpr TickRange TICK_RANGES[] = {
    {10, 0x31, DIV_32, 40000},
    {100, 4, DIV_32, 400000},
    {1000, 0, DIV_16, 4000000},
    {0xffff, 0, DIV_2, 32000000},
};

constexpr bool tick_ranges_consistent() {
    uint32 min_tps = 1;
    for (const TickRange &r : TICK_RANGES) {
        if (TICK_MCLK / (r.prescaler + 1u) / divisor(r.divider) != r.clock) return false;
        if (r.clock / min_tps > 0xffff) return false;
        min_tps = r.max_tps + 1u;
    }
    return true;
}
static_assert(tick_ranges_consistent());

const TickRange *tick_range(uint16 tps) {
    if (tps == 0) return NULL;  // no row: the timer keeps its previous rate
    for (const TickRange &r : TICK_RANGES) {
        if (tps <= r.max_tps) return &r;
    }
    return NULL;
}

// The one copy of the delay loop, shared by the calibration and the delays:
// kept out of line and unspecialised, so that the loop the calibration
// measures is the very loop the delays run.
[[gnu::noipa]] void run_delay_loop(uint32 iterations) { platform::delay_loop(iterations); }

template <typename Reg>
void set_bits(const Reg &reg, uint32 mask, uint32 value) {
    reg = (reg & ~mask) | (value & mask);
}

void set_tcon(uint32 field, uint32 bits) { set_bits(TCON, 0xfu << field, bits << field); }

// Timer 3 as a one-shot of `count` counts at mclk / (prescaler + 1) / divider,
// returning once the counter shows the count. A count of 0 never shows: such
// a one-shot has run out already and there is nothing to wait for.
void timer3_one_shot(uint32 prescaler, uint32 divider, uint16 count) {
    set_bits(TCFG0, 0xff00, prescaler << 8);
    set_bits(TCFG1, 0xf000, divider << 12);
    TCNTB3 = count;
    set_tcon(TIMER3_FIELD, TCON_UPDATE);
    set_tcon(TIMER3_FIELD, TCON_START);
    if (count != 0) {
        while (TCNTO3 == 0) {
        }
    }
}

// Timer 3 at 10 kHz: mclk / (mclk / 320000) / 32.
void timer3_units(uint16 count) {
    const uint32 prescaler = (static_cast<uint8>(mclk / 320000) - 1u) & 0xff;
    timer3_one_shot(prescaler, DIV_32, count);
}

void timer3_wait_run_out() {
    while (TCNTO3 != 0) {
    }
}

// Measures the delay loop against timer 3. A loop faster than one unit is
// taken as one unit, the shortest time the timer can tell.
void sw_delay_init() {
    timer3_start();
    run_delay_loop(CALIBRATION_LOOPS);
    uint32 t = timer3_stop();
    if (t == 0) t = 1;
    loop_s = static_cast<uint32>(CALIBRATION_SCALE / t);
    loop_ms = loop_s / 1000;
}

void timer0_install(void (*isr)(void)) {
    CLKCON |= (1u << TIMER) | (1u << BDMA);
    pISR_TIMER0 = ISR_ADDR(isr);
    I_ISPC = BIT_TIMER0;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER0);
}

}  // namespace

void timers_init(void) {
    power_on(TIMER);
    TCFG0 = 0;
    TCFG1 = 0;
    TCNTB0 = 0;
    TCMPB0 = 0;
    TCNTB1 = 0;
    TCMPB1 = 0;
    TCNTB2 = 0;
    TCMPB2 = 0;
    TCNTB3 = 0;
    TCMPB3 = 0;
    TCNTB4 = 0;
    TCMPB4 = 0;
    TCNTB5 = 0;
    TCON = TCON_UPDATE_ALL;  // every counter takes its cleared buffer
    TCON = 0;                // all stopped, no auto-reload
    sw_delay_init();
}

void sw_delay_ms(uint16 n) { run_delay_loop(static_cast<uint32>(n) * loop_ms); }

void sw_delay_s(uint16 n) { run_delay_loop(static_cast<uint32>(n) * loop_s); }

void timer3_delay_ms(uint16 n) {
    for (; n != 0; --n) {
        timer3_one_shot(0, DIV_2, static_cast<uint16>(mclk / 2000));  // mclk / 2: 1 ms of counts
        timer3_wait_run_out();
    }
}

void timer3_delay_s(uint16 n) {
    for (; n != 0; --n) {
        timer3_one_shot(0x3f, DIV_32, static_cast<uint16>(mclk >> 11));  // mclk / 64 / 32: 1 s of counts
        timer3_wait_run_out();
    }
}

void timer3_start(void) { timer3_units(0xffff); }

// The one-shot stops at 0, so anything longer than 6.5535 s reads 65535.
uint16 timer3_stop(void) {
    TCON &= ~(TCON_START << TIMER3_FIELD);
    return static_cast<uint16>(~TCNTO3);
}

// n = 0 is a time-out that has already run out: timer3_timeout() is TRUE at once.
void timer3_start_timeout(uint16 n) { timer3_units(n); }

uint16 timer3_timeout(void) { return TCNTO3 == 0 ? TRUE : FALSE; }

void timer0_open_tick(void (*isr)(void), uint16 tps) {
    timer0_install(isr);
    const TickRange *r = tick_range(tps);
    if (r != NULL) {
        set_bits(TCFG0, 0xff, r->prescaler);
        set_bits(TCFG1, 0xf, r->divider);
        TCNTB0 = r->clock / tps;
    }
    set_tcon(TIMER0_FIELD, TCON_RELOAD | TCON_UPDATE);
    set_tcon(TIMER0_FIELD, TCON_RELOAD | TCON_START);
}

void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode) {
    timer0_install(isr);
    set_bits(TCFG0, 0xff, 0xc7);    // mclk / 200
    set_bits(TCFG1, 0xf, DIV_32);  // / 32: 10 kHz at 64 MHz
    TCNTB0 = static_cast<uint16>(ms * 10u);
    const uint32 reload = static_cast<uint32>(mode) << 3;  // TIMER_INTERVAL: auto-reload
    set_tcon(TIMER0_FIELD, reload | TCON_UPDATE);
    set_tcon(TIMER0_FIELD, reload | TCON_START);
}

void timer0_close(void) {
    TCNTB0 = 0;
    TCMPB0 = 0;
    set_tcon(TIMER0_FIELD, TCON_UPDATE);
    set_tcon(TIMER0_FIELD, 0);
    INTMSK |= BIT_TIMER0;
    pISR_TIMER0 = ISR_ADDR(isr_TIMER0_dummy);
}

// ---- Timer 3 lent to an interrupt handler ------------------------------------

void timer3_save(timer3_saved_t *saved) {
    saved->prescaler = TCFG0 & 0xff00;
    saved->divider = TCFG1 & 0xf000;
    saved->control = TCON & (0xfu << TIMER3_FIELD);
    saved->buffer = static_cast<uint16>(TCNTB3);
    saved->count = static_cast<uint16>(TCNTO3);
    timer3_start();  // from here on timer 3 counts the handler's time
}

void timer3_restore(const timer3_saved_t *saved) {
    // The handler's time: 0.1 ms units since its last start, in counts of the
    // interrupted use's clock.
    const uint32 lent_units = static_cast<uint16>(TCNTB3 - TCNTO3);
    const uint32 hz = mclk / ((saved->prescaler >> 8) + 1) / divisor(saved->divider >> 12);
    const uint64 lent = static_cast<uint64>(lent_units) * hz / 10000;
    uint16 count = saved->count;
    if ((saved->control & (TCON_START << TIMER3_FIELD)) != 0) {
        count = lent < count ? static_cast<uint16>(count - lent) : 0;
    }
    set_bits(TCFG0, 0xff00, saved->prescaler);
    set_bits(TCFG1, 0xf000, saved->divider);
    TCNTB3 = count;
    set_tcon(TIMER3_FIELD, TCON_UPDATE);
    set_tcon(TIMER3_FIELD, (saved->control >> TIMER3_FIELD) & ~TCON_UPDATE);
    TCNTB3 = saved->buffer;
}
