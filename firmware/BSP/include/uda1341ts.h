// UDA1341TS audio codec: set-up, converter power, volume and mute over the
// L3 bus. The codec is never read; its settings are remembered here.
#pragma once

#include "common_types.h"

#define UDA_DAC 1  // playback converter
#define UDA_ADC 2  // recording converter

#define VOL_MAX 0x3F
#define VOL_MED 0x20
#define VOL_MIN 0x0

#define MUTE_ON 1
#define MUTE_OFF 0

void uda1341ts_init(void);
void uda1341ts_mute(uint8 on);
void uda1341ts_on(uint8 converter);
void uda1341ts_off(uint8 converter);
uint8 uda1341ts_status(uint8 converter);
void uda1341ts_setvol(uint8 vol);
uint8 uda1341ts_getvol(void);
