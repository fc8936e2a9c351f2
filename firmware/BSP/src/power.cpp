// Clock gating. CLKCON is the only state; every decision reads it afresh.
#include "power.h"

#include "s3c44b0x.h"

namespace {

constexpr uint32 BUS_DEVICES = 0x7f68;  // bits 3, 5, 6, 8..14
constexpr uint32 BIT_OF_GPIO = 1u << GPIO;
constexpr uint32 BIT_OF_BDMA = 1u << BDMA;

// The range test comes first: shifting a 32-bit value by 32 or more is undefined.
bool is_bus_device(uint8 device) { return device < 32 && ((BUS_DEVICES >> device) & 1u) != 0; }

}  // namespace

void power_on(uint8 device) {
    switch (device) {
        case IIS:
        case IIC:
        case ADC:
        case UART1:
        case UART0:
        case LCD:
        case SIO:
        case TIMER:
            // GPIO and BDMA clocks come along, so ADC (bit 12) turns a CLKCON of 0 into 0x1480.
            CLKCON = CLKCON | (1u << device) | BIT_OF_GPIO | BIT_OF_BDMA;
            break;
        case RTC:
        case GPIO:
            CLKCON = CLKCON | (1u << device) | BIT_OF_BDMA;
            break;
        case BDMA:
        case ZDMA:
            CLKCON = CLKCON | (1u << device);
            break;
        default:
            break;
    }
}

void power_off(uint8 device) {
    if (is_bus_device(device)) {
        CLKCON = CLKCON & ~(1u << device);
        // BDMA's clock stops with the last bus device. From 0x1480, power_off(ADC) leaves 0x480:
        // GPIO still counts, so BDMA runs on until power_off(GPIO) brings CLKCON to 0.
        if ((CLKCON & BUS_DEVICES) == 0) {
            CLKCON = CLKCON & ~BIT_OF_BDMA;
        }
    } else if (device == BDMA || device == ZDMA) {
        // An explicit request stops the DMA clock even while bus devices are still on.
        CLKCON = CLKCON & ~(1u << device);
    }
}

uint8 power_status(uint8 device) {
    uint32 v = CLKCON;
    return device < 32 ? static_cast<uint8>((v >> device) & 1u) : 0;
}
