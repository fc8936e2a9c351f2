// LEDs. PDATB is shared with the L3 bus, which rewrites it whole and asks
// led_status for the LED levels; so the module remembers what it lit.
#include "leds.h"

#include "power.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 LED_PINS = 0x600;  // PB9, PB10
constexpr uint32 LED_SHIFT = 9;     // mask bit n drives PB(9 + n)

uint8 state = 0;  // bit 0: left LED lit, bit 1: right LED lit

}  // namespace

void leds_init(void) {
    power_on(GPIO);
    PCONB = PCONB & ~LED_PINS;  // outputs
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

void led_on(uint8 led) {
    state = state | led;
    PDATB = PDATB & ~(static_cast<uint32>(led) << LED_SHIFT);
}

void led_off(uint8 led) {
    state = state & static_cast<uint8>(~led);
    PDATB = PDATB | (static_cast<uint32>(led) << LED_SHIFT);
}

void led_toggle(uint8 led) {
    state = state ^ led;
    PDATB = PDATB ^ (static_cast<uint32>(led) << LED_SHIFT);
}

uint8 led_status(uint8 led) {
    const uint8 lit = state & led;
    return led == RIGHT_LED ? static_cast<uint8>(lit >> 1) : lit;
}
