// Seven-segment digit. The latch cannot be read back: the module keeps what it shows.
#include "segs.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

namespace {

constexpr uint32 NGCS1_FUNCTION = 0x40;  // PB6 as the chip select of bank 1

constexpr uint8 POINT = 0x10;

constexpr bool point_never_lit() {
    for (uint8 pattern : hex2segs) {
        if ((pattern & POINT) == 0) return false;
    }
    return true;
}
static_assert(point_never_lit());

uint8 state = 0;  // SEGS_OFF, or the digit shown

}  // namespace

void segs_init(void) {
    power_on(GPIO);
    PCONB = PCONB | NGCS1_FUNCTION;
    segs_off();
}

void segs_off(void) {
    state = SEGS_OFF;
    SEGS = state;
}

void segs_putchar(uint8 n) {
    state = n & 0x0F;
    SEGS = hex2segs[state];
}

uint8 segs_status(void) { return state; }
