// UDA1341TS codec control. A transfer is an address byte (device address and
// transfer type) followed by data bytes; the codec takes them as they come.
#include "uda1341ts.h"

#include "l3.h"

namespace {

constexpr uint8 ADDRESS = 0x05;  // the codec's L3 device address
constexpr uint8 DATA0 = 0x0;     // direct settings and extended addressing
constexpr uint8 DATA1 = 0x1;     // peak level (not used)
constexpr uint8 STATUS = 0x2;    // status settings
constexpr uint8 EA = 0x18 << 3;  // extended address, register number in bits 2:0
constexpr uint8 ED = 0x7 << 5;   // extended data, value in bits 4:0

constexpr uint8 ADDR_DATA0 = (ADDRESS << 2) | DATA0;
constexpr uint8 ADDR_STATUS = (ADDRESS << 2) | STATUS;
static_assert(ADDR_DATA0 == 0x14 && ADDR_STATUS == 0x16 && ((ADDRESS << 2) | DATA1) == 0x15);

// Status 0: system clock 256 fs (bits 5:4 = 10), IIS-bus input (000), no DC filter; bit 6 resets.
constexpr uint8 STATUS0_RESET = 0x60;
constexpr uint8 STATUS0_RUN = 0x20;
// Status 1: input gain switch on, both polarities straight, single speed; power bits 1:0.
constexpr uint8 STATUS1 = 0xA0;
// Mode register: flat, no de-emphasis, peak detection before the tone stage; bit 2 mutes.
constexpr uint8 MODE_MUTED = 0x84;
constexpr uint8 MODE_SOUND = 0x80;
// Extended register 2: microphone sensitivity 000, mixer on input channel 1.
constexpr uint8 EXT_MIXER = 2;
constexpr uint8 MIXER_INPUT1 = 0x01;

uint8 volume = 0;  // 0 (softest) .. 63 (loudest)
uint8 state = 0;   // bit 0: DAC on, bit 1: ADC on

void send_power(void) {
    L3_putByte(ADDR_STATUS, L3_ADDR_MODE);
    L3_putByte(STATUS1 | state, L3_DATA_MODE);
}

}  // namespace

void uda1341ts_init(void) {
    L3_init();
    L3_putByte(ADDR_STATUS, L3_ADDR_MODE);
    L3_putByte(STATUS0_RESET, L3_DATA_MODE);
    L3_putByte(STATUS0_RUN, L3_DATA_MODE);
    L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
    L3_putByte(EA | EXT_MIXER, L3_DATA_MODE);
    L3_putByte(ED | MIXER_INPUT1, L3_DATA_MODE);
    uda1341ts_setvol(VOL_MAX);
    uda1341ts_on(UDA_DAC);
    uda1341ts_on(UDA_ADC);
}

void uda1341ts_mute(uint8 on) {
    L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
    L3_putByte(on != 0 ? MODE_MUTED : MODE_SOUND, L3_DATA_MODE);
}

void uda1341ts_on(uint8 converter) {
    state = state | converter;
    send_power();
}

void uda1341ts_off(uint8 converter) {
    state = state & static_cast<uint8>(~converter);
    send_power();
}

uint8 uda1341ts_status(uint8 converter) {
    const uint8 on = state & converter;
    return converter == UDA_ADC ? static_cast<uint8>(on >> 1) : on;
}

void uda1341ts_setvol(uint8 vol) {
    volume = vol & VOL_MAX;
    L3_putByte(ADDR_DATA0, L3_ADDR_MODE);
    L3_putByte(VOL_MAX - volume, L3_DATA_MODE);  // the codec takes an attenuation
}

uint8 uda1341ts_getvol(void) { return volume; }
