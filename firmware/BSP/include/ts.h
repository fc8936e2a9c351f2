// Touch screen: the resistive panel over the LCD, driven through PE7..PE4 and
// read through the ADC (X on AIN1, Y on AIN0), pen line on PG2 (EINT2).
// Calibrated against the LCD by ts_init; positions are screen coordinates,
// x 0..319 left to right, y 0..239 top to bottom.
#pragma once

#include "common_types.h"

#define TS_OK 1
#define TS_TIMEOUT 0xfe
#define TS_FAILURE 0xff
#define TS_ON 0   // not what ts_status returns: it returns ON (1) / OFF (0)
#define TS_OFF 1

void ts_init(void);
void ts_on(void);
void ts_off(void);
uint8 ts_status(void);
// TRUE while the panel is touched: the pen line (PG2) low, in the standby drive.
uint8 ts_pen_down(void);
void ts_wait_down(void);
void ts_wait_up(void);
void ts_getpos(uint16 *x, uint16 *y);
// *ms: how long the panel was touched, from the touch seen to the release seen; at most 6553.
void ts_getpostime(uint16 *x, uint16 *y, uint16 *ms);
// A touch made and lifted within ms milliseconds. ms = 0 times out at once;
// limits above 6553 ms are cut to 6553.
uint8 ts_timeout_getpos(uint16 *x, uint16 *y, uint16 ms);
void ts_open(void (*isr)(void));
void ts_close(void);
