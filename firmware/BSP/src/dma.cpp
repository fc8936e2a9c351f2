// Bridge DMA channel 0.
#include "dma.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

void bdma0_init(void) {
    power_on(BDMA);
    BDCON0 = 0;
    BDISRC0 = 0;
    BDIDES0 = 0;
    BDICNT0 = 0;
}

void bdma0_open(void (*isr)(void)) {
    pISR_BDMA0 = ISR_ADDR(isr);
    // Drops a request left pending, which would otherwise enter isr as soon as the next line
    // unmasks it.
    I_ISPC = BIT_BDMA0;
    INTMSK = INTMSK & ~(BIT_GLOBAL | BIT_BDMA0);
}

void bdma0_close(void) {
    // Masked first, because the dummy handler installed next ends in the fatal-error loop.
    INTMSK = INTMSK | BIT_BDMA0;
    pISR_BDMA0 = ISR_ADDR(isr_BDMA0_dummy);
}
