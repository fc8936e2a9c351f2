// Touch-screen driver: panel drives on PE7..PE4, pen line on PG2, positions
// through the ADC, calibration against the LCD.
#include "ts.h"

#include "adc.h"
#include "lcd.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 PEN = 0x4;  // PDATG bit 2 (PG2): 0 while touched, in standby
// PDATE values of the panel drives (PE7..PE4; the other bits 0).
constexpr uint32 DRIVE_X = 0x60;        // X across the panel, read on AIN1
constexpr uint32 DRIVE_Y = 0x90;        // Y across the panel, read on AIN0
constexpr uint32 DRIVE_STANDBY = 0xb0;  // a touch pulls PG2 low
constexpr uint16 PX_ERROR = 5;          // pixels off the cross the check accepts
constexpr uint16 MAX_TIMEOUT_MS = 6553;  // the longest limit whose 0.1 ms count fits 16 bits

uint16 Vxmin;  // raw X at the left edge
uint16 Vxmax;  // raw X at the right edge
uint16 Vymin;  // raw Y at the bottom edge
uint16 Vymax;  // raw Y at the top edge
uint8 state;

bool touched() { return (PDATG & PEN) == 0; }

void wait_touch() {
    while (!touched()) {
    }
}

void wait_release() {
    while (touched()) {
    }
}

void ts_scan(uint16 *Vx, uint16 *Vy) {
    PDATE = DRIVE_X;
    *Vx = adc_getSample(ADC_AIN1);
    PDATE = DRIVE_Y;
    *Vy = adc_getSample(ADC_AIN0);
    PDATE = DRIVE_STANDBY;
}

// Raw X grows left to right, raw Y bottom to top; beyond the extremes the
// point sticks to the edge, so no division runs with a denominator below 1.
void ts_sample2coord(uint16 Vx, uint16 Vy, uint16 *x, uint16 *y) {
    if (Vx < Vxmin) {
        *x = 0;
    } else if (Vx >= Vxmax) {
        *x = LCD_WIDTH - 1;
    } else {
        *x = static_cast<uint16>((static_cast<uint32>(Vx - Vxmin) * LCD_WIDTH) / (Vxmax - Vxmin));
    }
    if (Vy < Vymin) {
        *y = LCD_HEIGHT - 1;
    } else if (Vy >= Vymax) {
        *y = 0;
    } else {
        *y = static_cast<uint16>(LCD_HEIGHT - 1 - (static_cast<uint32>(Vy - Vymin) * LCD_HEIGHT) / (Vymax - Vymin));
    }
}

// One touch of a calibration target: its raw sample, taken TS_DOWN_DELAY after the touch.
void read_target(uint16 *Vx, uint16 *Vy) {
    wait_touch();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(Vx, Vy);
    wait_release();
}

void corner_square(uint16 xleft, uint16 ytop, uint8 color) {
    for (uint16 y = ytop; y < ytop + 4; ++y) {
        lcd_draw_hline(xleft, xleft + 3, y, color, 1);
    }
}

void cross(uint8 color) {
    lcd_draw_hline(155, 165, 120, color, 1);
    lcd_draw_vline(115, 125, 160, color, 1);
}

bool off_the_cross(uint16 x, uint16 y) {
    return x > 160 + PX_ERROR || x < 160 - PX_ERROR || y > 120 + PX_ERROR || y < 120 - PX_ERROR;
}

// Two corners give the extremes, the cross checks them; until the check
// passes the whole procedure runs again.
void ts_calibrate(void) {
    uint16 Vx, Vy, x, y;
    lcd_on();
    do {
        lcd_clear();
        lcd_puts(10, 200, BLACK, "Calibrando la pantalla tactil...");
        lcd_puts(10, 216, BLACK, "Pulse la esquina superior izquierda:");
        corner_square(0, 0, BLACK);
        read_target(&Vxmin, &Vymax);
        corner_square(0, 0, WHITE);
        lcd_puts(304, 216, BLACK, "OK");
        sw_delay_s(1);

        lcd_puts(10, 216, BLACK, "Pulse la esquina inferior derecha:     ");
        corner_square(316, 236, BLACK);
        read_target(&Vxmax, &Vymin);
        corner_square(316, 236, WHITE);
        lcd_puts(288, 216, BLACK, "OK");
        sw_delay_s(1);

        lcd_puts(10, 216, BLACK, "Pulse sobre la cruz:                  ");
        cross(BLACK);
        read_target(&Vx, &Vy);
        ts_sample2coord(Vx, Vy, &x, &y);
        cross(WHITE);
        lcd_puts(178, 216, BLACK, "OK");
        sw_delay_s(1);
    } while (off_the_cross(x, y));
    lcd_clear();
    lcd_off();
}

// One panel reading of the touch now down.
void read_position(uint16 *x, uint16 *y) {
    uint16 Vx, Vy;
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
}

}  // namespace

void ts_init(void) {
    CLKCON |= 0x1480;                         // ADC, GPIO and BDMA clocks
    PCONE = (PCONE & ~0xff00u) | 0x5500;      // PE4..PE7: outputs
    PUPE |= 0xf0;                             // PE4..PE7 pull-ups off
    PCONG |= 0x30;                            // PG2: EINT2
    EXTINT = (EXTINT & ~0x700u) | 0x200;      // EINT2 on the falling edge
    lcd_init();
    adc_init();
    PDATE = DRIVE_STANDBY;
    ts_on();
    ts_calibrate();
    ts_off();
}

void ts_on(void) {
    adc_on();
    state = ON;
}

void ts_off(void) {
    adc_off();
    state = OFF;
}

uint8 ts_status(void) { return state; }

uint8 ts_pen_down(void) { return touched() ? TRUE : FALSE; }

void ts_wait_down(void) {
    wait_touch();
    sw_delay_ms(TS_DOWN_DELAY);
}

void ts_wait_up(void) {
    ts_wait_down();
    wait_release();
}

void ts_getpos(uint16 *x, uint16 *y) {
    wait_touch();
    read_position(x, y);
    wait_release();
}

void ts_getpostime(uint16 *x, uint16 *y, uint16 *ms) {
    wait_touch();
    timer3_start();
    read_position(x, y);
    wait_release();
    *ms = static_cast<uint16>(timer3_stop() / 10);
}

uint8 ts_timeout_getpos(uint16 *x, uint16 *y, uint16 ms) {
    *x = 0;
    *y = 0;
    // No touch fits in no time; a longer limit than the timer holds is cut
    // to the longest it holds rather than wrapped to a short one.
    if (ms == 0) return TS_TIMEOUT;
    timer3_start_timeout(static_cast<uint16>((ms < MAX_TIMEOUT_MS ? ms : MAX_TIMEOUT_MS) * 10));
    while (!touched() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return TS_TIMEOUT;
    read_position(x, y);
    while (touched() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return TS_TIMEOUT;
    return TS_OK;
}

void ts_open(void (*isr)(void)) {
    pISR_TS = ISR_ADDR(isr);
    I_ISPC = BIT_TS;
    INTMSK &= ~(BIT_GLOBAL | BIT_TS);
}

void ts_close(void) {
    INTMSK |= BIT_TS;
    pISR_TS = ISR_ADDR(isr_TS_dummy);
}
