// IIS audio interface: one-frame transfers, buffer play/record by polling or
// bridge DMA, and playback of a WAV file held in memory.
#pragma once

#include "common_types.h"

#define IIS_DMA 1
#define IIS_POLLING 2

void iis_init(uint8 mode);
void iis_putSample(int16 ch0, int16 ch1);
// Frames a second the line runs at with iis_init's settings and the current
// mclk (15625 at 64 MHz), as the chip reads its prescaler code: found by
// counting the frames of silence the line takes in 10 ms of timer 3.
// Polling mode, after timers_init; the FIFO is left full.
uint16 iis_line_rate(void);
void iis_getSample(int16 *ch0, int16 *ch1);
void iis_play(int16 *buffer, uint32 length, uint8 loop);
void iis_rec(int16 *buffer, uint32 length);
void iis_pause(void);
void iis_continue(void);
uint8 iis_status(void);
void iis_playwawFile(uint8 *fileAddr);
