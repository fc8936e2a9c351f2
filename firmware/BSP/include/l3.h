// The codec's three-wire L3 control bus, driven in software from port pins:
// L3DATA on PA9, L3MODE on PB4, L3CLOCK on PB5. Write only.
#pragma once

#include "common_types.h"

#define L3_ADDR_MODE 0  // L3MODE low while the byte is clocked out
#define L3_DATA_MODE 1  // L3MODE high

void L3_init(void);
void L3_putByte(uint8 byte, uint8 mode);
