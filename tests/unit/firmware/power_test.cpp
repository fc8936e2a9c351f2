// Clock gating through CLKCON.
#include "board_fixture.h"
#include "power.h"

namespace {

constexpr uint32_t kClkcon = 0x01d80004;

// `before` is poked into CLKCON, `op` is called with `device`, and the whole register must then
// equal `after`, so a row also catches bits that should have stayed put.
struct PowerCase {
    const char *what;
    uint32_t before;
    void (*op)(uint8);
    uint8 device;
    uint32_t after;
};

class PowerGating : public BoardTest, public ::testing::WithParamInterface<PowerCase> {};

// In the first row TIMER is bit 3 and power_on adds GPIO (bit 10) and BDMA (bit 7), which gives
// 0x488. Going down, ADC off from 0x1480 leaves 0x480 because GPIO still holds BDMA, while from
// 0x1080 it leaves 0.
TEST_P(PowerGating, SetsCompanionsAndClearsBdmaWithTheLastBusDevice) {
    const PowerCase &c = GetParam();
    poke(kClkcon, c.before);
    call([&] { c.op(c.device); });
    EXPECT_EQ(peek(kClkcon), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerGating,
    ::testing::Values(PowerCase{"timer brings GPIO and BDMA", 0, power_on, TIMER, 0x488},
                      PowerCase{"RTC brings BDMA only", 0, power_on, RTC, 0x880},
                      PowerCase{"ZDMA alone", 0, power_on, ZDMA, 0x10},
                      PowerCase{"IIS", 0, power_on, IIS, 0x4480},
                      PowerCase{"number 0 is no device", 0x1238, power_on, 0, 0x1238},
                      PowerCase{"number 2 is no device", 0x1238, power_on, 2, 0x1238},
                      PowerCase{"number 15 is no device", 0x1238, power_on, 15, 0x1238},
                      PowerCase{"off: number 1 untouched", 0x7ff8, power_off, 1, 0x7ff8},
                      PowerCase{"off: number 15 untouched", 0x7ff8, power_off, 15, 0x7ff8},
                      PowerCase{"ADC off, GPIO keeps BDMA", 0x1480, power_off, ADC, 0x480},
                      PowerCase{"ADC off, last bus device takes BDMA", 0x1080, power_off, ADC, 0},
                      PowerCase{"BDMA off alone", 0x7ff8, power_off, BDMA, 0x7f78},
                      PowerCase{"GPIO off even while paired devices run", 0x4480, power_off, GPIO, 0x4080}));

TEST_F(BoardTest, PowerStatusIsOneBitNotTheMaskedValue) {
    // ADC is bit 12, so the masked value 0x1000 would be cut to 0 in a uint8. Number 40 lies past
    // the 32-bit register and has to read 0.
    poke(kClkcon, 0x1000);
    uint8 adc = 9, lcd = 9, high = 9;
    call([&] {
        adc = power_status(ADC);
        lcd = power_status(LCD);
        high = power_status(40);
    });
    EXPECT_EQ(adc, 1);
    EXPECT_EQ(lcd, 0);
    EXPECT_EQ(high, 0);
}

}  // namespace
