// Bridge DMA channel 0: set-up and its end-of-transfer interrupt. The IIS
// module programs the transfers themselves.
#pragma once

#include "common_types.h"

void bdma0_init(void);
void bdma0_open(void (*isr)(void));
void bdma0_close(void);
