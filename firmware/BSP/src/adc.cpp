// ADC driver: polled conversions, five averaged into each sample.
#include "adc.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 START = 0x1;   // ADCCON: start; reads 1 until the conversion has begun
constexpr uint32 SLEEP = 0x20;  // ADCCON: stand-by
constexpr uint32 FLAG = 0x40;   // ADCCON: the last conversion has ended
constexpr uint8 CONVERSIONS = 5;

uint8 state;

}  // namespace

void adc_init(void) {
    CLKCON |= 0x1080;  // ADC and BDMA clocks
    ADCPSR = 19;       // conversion clock mclk / 40: 640 mclk a conversion
    adc_off();
}

void adc_on(void) {
    power_on(ADC);
    ADCCON &= ~SLEEP;
    sw_delay_ms(10);  // the converter's wake-up
    state = ON;
}

void adc_off(void) {
    ADCCON |= SLEEP;  // asleep while it still has its clock
    power_off(ADC);
    state = OFF;
}

uint8 adc_status(void) { return state; }

uint16 adc_getSample(uint8 ch) {
    ADCCON = static_cast<uint32>(ch) << 2;  // channel, awake, not started
    sw_delay_ms(10);  // the input settles after the multiplexer, same channel or not
    uint32 sample = 0;
    for (uint8 i = 0; i < CONVERSIONS; ++i) {
        ADCCON |= START;
        while ((ADCCON & START) != 0) {
        }
        while ((ADCCON & FLAG) == 0) {
        }
        sample += ADCDAT & 0x3ff;
    }
    return static_cast<uint16>(sample / CONVERSIONS);
}

void adc_open(void (*isr)(void)) {
    pISR_ADC = ISR_ADDR(isr);
    I_ISPC = BIT_ADC;
    INTMSK &= ~(BIT_GLOBAL | BIT_ADC);
}

void adc_close(void) {
    INTMSK |= BIT_ADC;
    pISR_ADC = ISR_ADDR(isr_ADC_dummy);
}
