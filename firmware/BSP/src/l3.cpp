// L3 bus. PDATB also drives the LEDs (PB9, PB10): every write here is a whole
// register write that puts the LED levels back as the LED module has them.
#include "l3.h"

#include "leds.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 L3DATA_SHIFT = 9;   // PA9
constexpr uint32 L3DATA_PIN = 1u << L3DATA_SHIFT;
constexpr uint32 L3MODE = 0x10;      // PB4
constexpr uint32 L3CLOCK = 0x20;     // PB5
constexpr uint32 LEFT_LED_PIN = 0x200;
constexpr uint32 RIGHT_LED_PIN = 0x400;
constexpr uint32 SHORT_DELAY_LOOPS = 4;

// Each clock phase lasts four passes of an empty loop that the compiler keeps.
inline void SHORT_DELAY() { platform::delay_loop(SHORT_DELAY_LOOPS); }

// PDATB bits 9 and 10 for the LEDs as lit now: a lit LED's pin is low.
uint32 led_levels() {
    return (led_status(LEFT_LED) != 0 ? 0 : LEFT_LED_PIN) | (led_status(RIGHT_LED) != 0 ? 0 : RIGHT_LED_PIN);
}

}  // namespace

void L3_init(void) {
    const uint32 leds = led_levels();
    CLKCON = CLKCON | 0x480;  // GPIO and BDMA clocks
    PCONA = PCONA & ~L3DATA_PIN;
    PCONB = PCONB & ~(L3MODE | L3CLOCK);
    PDATB = leds | L3MODE | L3CLOCK;  // bus at rest
}

void L3_putByte(uint8 byte, uint8 mode) {
    const uint32 leds = led_levels();
    const uint32 m = leds | (static_cast<uint32>(mode) << 4);
    PDATB = m | L3CLOCK;
    SHORT_DELAY();
    for (uint32 i = 0; i < 8; ++i) {
        PDATB = m;  // clock low: the data may change
        PDATA = (static_cast<uint32>(byte) >> i) << L3DATA_SHIFT;
        SHORT_DELAY();
        PDATB = m | L3CLOCK;  // rising edge: the codec takes the bit
        SHORT_DELAY();
    }
    PDATB = leds | L3MODE | L3CLOCK;
}
