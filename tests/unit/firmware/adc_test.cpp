// ADC driver on the ADC model: the five-conversion mean, settling, on/off.
#include "adc.h"
#include "input_fixture.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "timers.h"

#include <deque>
#include <ostream>
#include <vector>

namespace {

using vboard::millis;
using vboard::Picos;

// The input callback captures this fixture, so a test scripts the converter by filling codes
// before it samples and reads the outcome from taken afterwards.
class AdcTest : public InputTest {
protected:
    AdcTest() {
        call(timers_init);
        call(adc_init);
        // Inputs from a list of codes, each conversion taking the next; the
        // time and channel of each recorded.
        board.adc.set_input([this](int channel) {
            // Recorded before the empty check, so a conversion beyond the scripted codes still
            // shows up in the count, while its reading is 0.
            taken.push_back({now(), channel});
            if (codes.empty()) return uint16_t{0};
            const uint16_t c = codes.front();
            codes.pop_front();
            return c;
        });
    }

    struct Taken {
        Picos time;
        int channel;
    };
    std::deque<uint16_t> codes;
    std::vector<Taken> taken;
};

struct MeanCase {
    std::deque<uint16_t> codes;
    // Bits placed above the ten-bit result; the expected mean must come out as if they were
    // absent.
    uint32_t stray;
    uint16 mean;
};
void PrintTo(const MeanCase &c, std::ostream *os) {
    for (uint16_t v : c.codes) *os << v << " ";
    *os << "stray " << std::hex << c.stray;
}

class AdcMean : public AdcTest, public ::testing::WithParamInterface<MeanCase> {};

TEST_P(AdcMean, IsTheTruncatedMeanOfFiveTenBitConversions) {
    codes = GetParam().codes;
    board.adc.set_stray_bits(GetParam().stray);
    uint16 sample = 0;
    call([&] {
        adc_on();
        sample = adc_getSample(ADC_AIN1);
    });
    EXPECT_EQ(sample, GetParam().mean);
    EXPECT_EQ(taken.size(), 5u);
    // Together with the count of five, this shows that no conversion was thrown away or read
    // twice.
    EXPECT_TRUE(codes.empty());
}

// The first row sums to 5114, and 5114 / 5 = 1022.8 must give 1022, not 1023; likewise 4 / 5 gives
// 0. In the last row an unmasked bit 10 would turn 100 into 1124.
INSTANTIATE_TEST_SUITE_P(Table, AdcMean,
                         ::testing::Values(MeanCase{{1023, 1023, 1023, 1023, 1022}, 0, 1022},
                                           MeanCase{{0, 0, 0, 0, 4}, 0, 0}, MeanCase{{1, 2, 3, 4, 5}, 0, 3},
                                           MeanCase{{1023, 1023, 1023, 1023, 1023}, 0xfffffc00u, 1023},
                                           MeanCase{{100, 100, 100, 100, 100}, 0x400, 100}));

TEST_F(AdcTest, EverySampleWaitsTenMillisecondsOnItsChannel) {
    // Two distinct runs of five: a sample that took one code too many or too few would shift the
    // second mean, for example (7 + 4 * 9) / 5 = 8.
    codes = {7, 7, 7, 7, 7, 9, 9, 9, 9, 9};
    call(adc_on);
    uint16 first = 0, second = 0;
    // Taken after adc_on has returned, so its own settling time is not counted in the first wait.
    const Picos t0 = now();
    call([&] {
        first = adc_getSample(ADC_AIN5);
        second = adc_getSample(ADC_AIN5);  // the same channel waits again
    });
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 9);
    ASSERT_EQ(taken.size(), 10u);
    for (const Taken &t : taken) EXPECT_EQ(t.channel, ADC_AIN5);
    const double ms = static_cast<double>(millis(1));
    EXPECT_NEAR(static_cast<double>(taken[0].time - t0), 10 * ms, 0.05 * ms);
    // Index 4 is the last conversion of the first sample and index 5 the first of the second, so
    // this gap is the second wait.
    EXPECT_NEAR(static_cast<double>(taken[5].time - taken[4].time), 10 * ms, 0.05 * ms);
    // Back to back within a sample: a conversion is 640 mclk (10 us) at ADCPSR 19.
    EXPECT_LT(taken[4].time - taken[0].time, vboard::micros(60));
    EXPECT_EQ(peek(ADCPSR.address), 19u);
}

TEST_F(AdcTest, OnAndOffSwitchTheConverterAndItsClock) {
    uint8 status = 9;
    call([&] { status = adc_status(); });
    EXPECT_EQ(status, OFF) << "after adc_init";
    EXPECT_NE(peek(ADCCON.address) & 0x20, 0u) << "asleep";
    EXPECT_EQ(peek(CLKCON.address) & (1u << ADC), 0u) << "unclocked";

    // The 10 ms expected below is spent inside adc_on, so a caller gets a settled converter back.
    const Picos t = timed([&] {
        adc_on();
        status = adc_status();
    });
    EXPECT_EQ(status, ON);
    EXPECT_EQ(peek(ADCCON.address) & 0x20, 0u);
    EXPECT_NE(peek(CLKCON.address) & (1u << ADC), 0u);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(10)), static_cast<double>(millis(1)) / 10);

    call([&] {
        adc_off();
        status = adc_status();
    });
    EXPECT_EQ(status, OFF);
    EXPECT_NE(peek(ADCCON.address) & 0x20, 0u);
    EXPECT_EQ(peek(CLKCON.address) & (1u << ADC), 0u);
}

TEST_F(AdcTest, OffTakesBdmaWithItWhenNoBusDeviceIsLeft) {
    // Bits 12 (ADC) and 7 (BDMA) are set; with ADC gone nothing needs bit 7, so both clear. Adding
    // bit 10 (GPIO) makes 0x1480, which drops to 0x480.
    poke(CLKCON.address, 0x1080);
    call(adc_off);
    EXPECT_EQ(peek(CLKCON.address), 0u);
    poke(CLKCON.address, 0x1480);
    call(adc_off);
    EXPECT_EQ(peek(CLKCON.address), 0x480u) << "GPIO keeps BDMA";
}

TEST_F(AdcTest, InitSetsItsClocksDirectly) {
    // The value goes 0x8, 0x1088, 0x88: bit 3 for the timers is enough to hold bit 7.
    poke(CLKCON.address, 0x8);  // timers only
    call(adc_init);
    // adc_init sets ADC and BDMA itself, then adc_off takes ADC away again; BDMA stays with the timers.
    EXPECT_EQ(peek(CLKCON.address), 0x88u);
}

int adc_irqs = 0;
void count_adc_irq() {
    ++adc_irqs;
    // Clears the pending bit; left set, the same request would be served again on return and the
    // count would pass five.
    I_ISPC = BIT_ADC;
}

TEST_F(AdcTest, OpenTakesTheEndOfConversionInterruptAndCloseGivesItBack) {
    adc_irqs = 0;
    codes = {1, 1, 1, 1, 1};
    call([] {
        adc_on();
        adc_open(count_adc_irq);
        adc_getSample(ADC_AIN0);
    });
    EXPECT_EQ(adc_irqs, 5);
    // A set mask bit blocks its source, so zero in both means the interrupt can be delivered.
    EXPECT_EQ(peek(INTMSK.address) & (BIT_GLOBAL | BIT_ADC), 0u);
    call(adc_close);
    EXPECT_NE(peek(INTMSK.address) & BIT_ADC, 0u);
    // The vector slot must hold the dummy handler again, or a later interrupt would still reach
    // count_adc_irq.
    EXPECT_EQ(peek(0x0c7fff20), static_cast<uint32_t>(ISR_ADDR(isr_ADC_dummy)));
}

}  // namespace
