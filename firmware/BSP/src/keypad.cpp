// Keypad driver. No state of its own: the matrix, the any-key line and timer 3
// are the whole of it.
#include "keypad.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 ANY_KEY = 0x2;  // PDATG bit 1 (PG1): 0 while a key is down
constexpr uint16 MAX_TIMEOUT_MS = 6553;  // the longest limit whose 0.1 ms count fits 16 bits

// Row offsets: the address line of the row (A1 for row 0 .. A4 for row 3) at 0.
constexpr uint8 SCAN_ROW[4] = {0x1c, 0x1a, 0x16, 0x0e};
constexpr uint8 STATUS_ROW[4] = {0xfd, 0xfb, 0xf7, 0xef};

uint8 read_row(uint8 offset) { return hw::bus_read8(KEYPAD_ADDR + offset); }

bool key_pressed() { return (PDATG & ANY_KEY) == 0; }

void wait_press() {
    while (!key_pressed()) {
    }
}

void wait_release() {
    while (key_pressed()) {
    }
}

// Wait for a press, debounce it and read the key.
uint8 press_and_scan() {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    return keypad_scan();
}

void release_and_settle() {
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
}

}  // namespace

void keypad_init(void) {
    power_on(GPIO);
    PCONB |= 0x100;                          // PB8: nGCS3, the keypad's bank
    PCONG |= 0xc;                            // PG1: EINT1
    PUPG &= ~0x2u;                           // PG1 pull-up on
    EXTINT = (EXTINT & ~0xf0u) | 0x20;       // EINT1 on the falling edge
    timers_init();
}

uint8 keypad_scan(void) {
    for (uint8 row = 0; row < 4; ++row) {
        const uint8 columns = read_row(SCAN_ROW[row]) & 0xf;
        if (columns == 0xf) continue;
        for (uint8 col = 0; col < 4; ++col) {
            if ((columns & (0x8 >> col)) == 0) return static_cast<uint8>(4 * row + col);
        }
    }
    return KEYPAD_FAILURE;
}

uint8 keypad_status(uint8 scancode) {
    if (scancode > KEYPAD_KEYF) return KEY_UP;
    const uint8 columns = read_row(STATUS_ROW[scancode / 4]);
    return (columns & (0x8 >> (scancode % 4))) == 0 ? KEY_DOWN : KEY_UP;
}

void keypad_wait_keydown(uint8 scancode) {
    while (press_and_scan() != scancode) {
        release_and_settle();
    }
}

void keypad_wait_keyup(uint8 scancode) {
    uint8 s;
    do {
        s = press_and_scan();
        release_and_settle();
    } while (s != scancode);
}

void keypad_wait_any_keydown(void) {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

void keypad_wait_any_keyup(void) {
    keypad_wait_any_keydown();
    release_and_settle();
}

uint8 keypad_getchar(void) {
    const uint8 scancode = press_and_scan();
    release_and_settle();
    return scancode;
}

uint8 keypad_getchartime(uint16 *ms) {
    wait_press();
    timer3_start();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    const uint8 scancode = keypad_scan();
    wait_release();
    *ms = static_cast<uint16>(timer3_stop() / 10);
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return scancode;
}

uint8 keypad_timeout_getchar(uint16 ms) {
    // No stroke fits in no time; a longer limit than the timer holds is cut
    // to the longest it holds rather than wrapped to a short one.
    if (ms == 0) return KEYPAD_TIMEOUT;
    timer3_start_timeout(static_cast<uint16>((ms < MAX_TIMEOUT_MS ? ms : MAX_TIMEOUT_MS) * 10));
    while (!key_pressed() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return KEYPAD_TIMEOUT;
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    const uint8 scancode = keypad_scan();
    while (key_pressed() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return KEYPAD_TIMEOUT;
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return scancode;
}

void keypad_open(void (*isr)(void)) {
    pISR_KEYPAD = ISR_ADDR(isr);
    I_ISPC = BIT_KEYPAD;
    INTMSK &= ~(BIT_GLOBAL | BIT_KEYPAD);
}

void keypad_close(void) {
    INTMSK |= BIT_KEYPAD;
    pISR_KEYPAD = ISR_ADDR(isr_KEYPAD_dummy);
}
