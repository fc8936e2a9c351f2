// The codec: L3 decoding from the port pins, its registers, what the DAC
// plays and what the ADC feeds to the interface.
#include "media/audio_file.h"
#include "board/board.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

namespace {

using vboard::StereoFrame;
using Registers = vboard::Uda1341::Registers;
using L3Byte = vboard::Uda1341::L3Byte;

// Ports A and B carry the L3 pins: data is PA9 (bit 9 of PDATA), mode and clock are on port B.
constexpr uint32_t kPcona = 0x01d20000, kPdata = 0x01d20004, kPconb = 0x01d20008, kPdatb = 0x01d2000c;
constexpr uint32_t kPllcon = 0x01d80000;
constexpr uint32_t kIiscon = 0x01d18000, kIismod = 0x01d18004, kIispsr = 0x01d18008, kIisfcon = 0x01d1800c,
                   kIisfif = 0x01d18010;
constexpr uint32_t kMode = 0x10, kClock = 0x20;  // PB4, PB5
// L3 address bytes. The upper six bits name the device (000101 here) and the low two pick the
// register group, so 0x06 and 0x04, with 000001 on top, address some other device.
constexpr uint8_t kStatus = 0x16, kData0 = 0x14, kData1 = 0x15;

// How a test driver gets the L3 waveform wrong.
enum class Fault { None, MsbFirst, DataAfterRise, ModeInverted };

// The array is indexed by the enumerator's value, so its order must follow that of Fault. A new
// enumerator needs an entry here too.
void PrintTo(Fault f, std::ostream *os) {
    const char *names[] = {"none", "MSB first", "data after the rising edge", "mode line inverted"};
    *os << names[static_cast<int>(f)];
}

class CodecModel : public ::testing::Test {
protected:
    CodecModel() {
        // Port set-up as the firmware's start-up leaves it: lines high, outputs.
        poke(kPdata, 0xffffffff);
        poke(kPdatb, 0xffffffff);
        // Bit 9 of PCONA and bits 4 and 5 of PCONB are 0, which makes the three L3 pins outputs.
        // Without that, writes to the data registers would not drive the codec's lines.
        poke(kPcona, 0x0fe);
        poke(kPconb, 0x14f);
    }

    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }

    // One byte on the L3 pins, clock low while the data changes, LSB first,
    // unless `fault` says otherwise; the bus rests with mode and clock high.
    void byte(uint8_t b, bool data_mode, Fault fault = Fault::None, int bits = 8) {
        // Mode low marks an address byte and mode high a data byte. Inverting it makes the address
        // arrive as data and the data bytes as addresses.
        const bool mode_high = fault == Fault::ModeInverted ? !data_mode : data_mode;
        const uint32_t m = mode_high ? kMode : 0;
        // Mode settles while the clock is still high, before the first falling edge, so the level
        // change does not look like part of a bit.
        poke(kPdatb, m | kClock);
        for (int i = 0; i < bits; ++i) {
            const int index = fault == Fault::MsbFirst ? 7 - i : i;
            // The selected bit moves to PA9. The store replaces the whole port A register, so the
            // other port A outputs go to 0.
            const uint32_t d = ((b >> index) & 1u) << 9;
            // Here the line still holds the previous bit when the clock rises, so the byte arrives
            // one place late. With the data line resting high, 0x14 (LSB first 0,0,1,0,1,0,0,0) is
            // sampled as 1,0,0,1,0,1,0,0, which is 0x29.
            if (fault == Fault::DataAfterRise) {
                poke(kPdatb, m);
                poke(kPdatb, m | kClock);
                poke(kPdata, d);
            } else {
                poke(kPdatb, m);
                poke(kPdata, d);
                poke(kPdatb, m | kClock);
            }
        }
        // Mode goes high after an address byte but simply stays high after a data byte. A cut data
        // byte therefore shows only when the next address pulls mode low.
        poke(kPdatb, kMode | kClock);
    }
    // The address goes out once and every data byte follows it with mode high. The same fault
    // applies to all of them.
    void transfer(uint8_t address, std::initializer_list<uint8_t> data, Fault fault = Fault::None) {
        byte(address, false, fault);
        for (uint8_t d : data) byte(d, true, fault);
    }

    // The interface running both ways at 15625 frames/s (64 MHz, IISPSR 0x77).
    void start_interface() {
        // 64 MHz / 15625 is 4096, that is 16 from the prescaler times 256 clocks a frame. IISCON
        // comes last, so the interface starts with its clock, format and FIFOs already set.
        poke(kPllcon, 0x38021);
        poke(kIispsr, 0x77);
        poke(kIismod, 0xc9);
        poke(kIisfcon, 0x300);
        poke(kIiscon, 3);
    }
    // The period is read at the call, so a change of PLLCON, IISPSR or IISMOD must come before it.
    void frames(int n) { board.clock.run_until(board.clock.now() + n * board.iis.frame_period()); }
    // Queues a frame and runs until the line has sent it: its right entry
    // leaves half a frame after its left one.
    StereoFrame play(int16_t left, int16_t right) {
        // The cast to uint16_t keeps the sign from spreading into the upper half of the word:
        // -2000 is stored as 0xf830. Left must be queued before right.
        poke(kIisfif, static_cast<uint16_t>(left));
        poke(kIisfif, static_cast<uint16_t>(right));
        const uint64_t sent = board.iis.frames();
        // Stepping by half frames stops soon after the frame count moves. The limit of four
        // halves, two frames, keeps a stopped interface from hanging the test; the result is then
        // whatever was played last.
        for (int half = 0; half < 4 && board.iis.frames() == sent; ++half) {
            board.clock.run_until(board.clock.now() + board.iis.frame_period() / 2);
        }
        return board.codec.played().last;
    }
    // n frames the ADC delivered to the receive FIFO (the right entry of
    // each comes half a frame after its left one).
    std::vector<StereoFrame> record(int n) {
        std::vector<StereoFrame> out;
        for (int i = 0; i < n; ++i) {
            frames(1);
            // A single entry means the left sample is in and its right one is still on the line.
            // Waiting half a frame keeps the two reads below on the same frame.
            if (board.iis.rx_count() == 1) board.clock.run_until(board.clock.now() + board.iis.frame_period() / 2);
            const auto l = static_cast<int16_t>(peek(kIisfif));
            const auto r = static_cast<int16_t>(peek(kIisfif));
            out.push_back({l, r});
        }
        return out;
    }

    // A reference to the codec's own registers, so each call shows the state after the latest
    // bytes.
    const Registers &regs() const { return board.codec.registers(); }
    // Counts by kind and not by device, so an error from another part of the board would show up
    // here too.
    size_t guest_errors() const { return board.log.count(vboard::Log::Kind::GuestError); }

    vboard::Board board;
};

// Starts from the default registers and changes just the named fields. Comparing the whole struct
// then also proves that a byte left the other fields alone.
Registers registers_with(const std::function<void(Registers &)> &change) {
    Registers r;
    change(r);
    return r;
}

struct Transfer {
    uint8_t address;
    // A vector, because the cases are stored in tables and must own their bytes. transfer() takes
    // an initializer_list, which a vector cannot become, so the tests loop over byte() themselves.
    std::vector<uint8_t> data;
};

struct DecodeCase {
    const char *what;
    std::vector<Transfer> transfers;
    Registers expected;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.what; }

class RegisterDecoding : public CodecModel, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(RegisterDecoding, BytesSetTheirFields) {
    const DecodeCase &c = GetParam();
    for (const Transfer &t : c.transfers) {
        byte(t.address, false);
        for (uint8_t d : t.data) byte(d, true);
    }
    EXPECT_TRUE(regs() == c.expected) << c.what;
    // Bytes meant for another device, or for DATA1, must be ignored quietly as well.
    EXPECT_EQ(guest_errors(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterDecoding,
    ::testing::Values(
        DecodeCase{"status 0 with reset", {{kStatus, {0x60}}}, registers_with([](Registers &r) {
                       // 0x60 is 0110 0000: bit 7 clear selects status 0, bit 6 is reset and bits
                       // 5-4 give system clock 2.
                       r.reset = true;
                       r.system_clock = 2;
                   })},
        DecodeCase{"reset released", {{kStatus, {0x60, 0x20}}}, registers_with([](Registers &r) { r.system_clock = 2; })},
        DecodeCase{"status 0 fields", {{kStatus, {0x1b}}}, registers_with([](Registers &r) {
                       // 0x1b is 0001 1011: system clock 01 in bits 5-4, input format 101 in bits
                       // 3-1, DC filter in bit 0.
                       r.system_clock = 1;
                       r.input_format = 5;
                       r.dc_filter = true;
                   })},
        DecodeCase{"status 1 every bit", {{kStatus, {0xff}}}, registers_with([](Registers &r) {
                       // Bit 7 set selects status 1, and the seven bits below it are one flag
                       // each.
                       r.output_gain = r.input_gain = r.adc_inverted = r.dac_inverted = r.double_speed = true;
                       r.adc_power = r.dac_power = true;
                   })},
        DecodeCase{"status 1 of the start-up", {{kStatus, {0xa3}}}, registers_with([](Registers &r) {
                       // 0xa3 is 1010 0011: bit 5 is the input gain, bit 1 the ADC's power and bit
                       // 0 the DAC's.
                       r.input_gain = r.adc_power = r.dac_power = true;
                   })},
        DecodeCase{"volume", {{kData0, {0x25}}}, registers_with([](Registers &r) { r.volume = 0x25; })},
        DecodeCase{"bass and treble", {{kData0, {0x56}}}, registers_with([](Registers &r) {
                       // In DATA0 the top two bits choose the register: 00 volume, 01 bass and
                       // treble, 10 mode, 11 extended. 0x56 is 01 0101 10, so bass is 5 and treble
                       // 2.
                       r.bass_boost = 5;
                       r.treble = 2;
                   })},
        DecodeCase{"mode register", {{kData0, {0xbf}}}, registers_with([](Registers &r) {
                       // 0xbf is 10 1 11 1 11: peak position in bit 5, de-emphasis in bits 4-3,
                       // mute in bit 2, mode in bits 1-0.
                       r.peak_after_tone = true;
                       r.de_emphasis = 3;
                       r.mute = true;
                       r.mode = 3;
                   })},
        DecodeCase{"extended register 2 in one transfer", {{kData0, {0xc2, 0xf9}}},
                   registers_with([](Registers &r) { r.extended[2] = 0x19; })},
        DecodeCase{"extended address and data in two transfers", {{kData0, {0xc4}}, {kData0, {0xe7}}},
                   registers_with([](Registers &r) { r.extended[4] = 7; })},
        DecodeCase{"reset puts the settings back", {{kData0, {0x25, 0x84}}, {kStatus, {0xa3, 0x60}}},
                   registers_with([](Registers &r) {
                       // Volume, mute, gain and power all go back to their defaults, yet the
                       // system clock carried by the reset byte itself is kept.
                       r.reset = true;
                       r.system_clock = 2;
                   })},
        DecodeCase{"another device's transfer", {{0x06, {0xa3}}, {0x04, {0x25}}}, Registers{}},
        DecodeCase{"DATA1 sets nothing", {{kData1, {0x25}}}, Registers{}}));

TEST_F(CodecModel, MicrophoneSensitivityAndMixerModeComeFromExtendedRegister2) {
    // 0xc2 (110 00 010) selects extended register 2 and 0xf9 (111 11001) writes 0x19 to it. Of
    // those five bits the upper three, 110, are the sensitivity 6 and the lower two, 01, the mixer
    // mode 1.
    transfer(kData0, {0xc2, 0xf9});
    EXPECT_EQ(regs().mic_sensitivity(), 6);
    EXPECT_EQ(regs().mixer_mode(), 1);
}

TEST_F(CodecModel, LogsTheBytesItTook) {
    transfer(kStatus, {0x60, 0x20});
    transfer(0x06, {0x11});
    transfer(kData0, {0x3f});
    // The flag is true for an address byte. The address 0x06 is logged although it is not the
    // codec's, but the data byte 0x11 after it is not.
    const std::vector<L3Byte> expected = {{true, kStatus}, {false, 0x60}, {false, 0x20}, {true, 0x06},
                                          {true, kData0},  {false, 0x3f}};
    EXPECT_EQ(std::vector<L3Byte>(board.codec.l3_bytes().begin(), board.codec.l3_bytes().end()), expected);
}

class WrongWaveform : public CodecModel, public ::testing::WithParamInterface<Fault> {};

TEST_P(WrongWaveform, IsNotTakenForTheIntendedBytes) {
    transfer(kData0, {0x25, 0x84}, GetParam());
    // Zero volume and no mute are the power-on values, so they show that neither 0x25 nor 0x84
    // took effect.
    EXPECT_EQ(regs().volume, 0);
    EXPECT_FALSE(regs().mute);
    for (const L3Byte &b : board.codec.l3_bytes()) {
        // Checked on the log too, since a decoded address with damaged data could leave the
        // registers untouched. Sent MSB first, 0x14 reads as 0x28.
        EXPECT_FALSE(b.address && b.value == kData0) << "address decoded from a faulty waveform";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WrongWaveform,
                         ::testing::Values(Fault::MsbFirst, Fault::DataAfterRise, Fault::ModeInverted));

// The control for the faulty waveforms: the same bytes through the same code must work, or those
// tests would pass for the wrong reason.
TEST_F(CodecModel, TheSameDriverWithoutAFaultIsDecoded) {
    transfer(kData0, {0x25, 0x84}, Fault::None);
    EXPECT_EQ(regs().volume, 0x25);
    EXPECT_TRUE(regs().mute);
}

TEST_F(CodecModel, CutBytesAreDropped) {
    byte(kData0, false, Fault::None, 7);  // seven-bit address
    // The cut address selected nothing, so this whole byte has no receiver and is ignored without
    // an error.
    byte(0x25, true);
    EXPECT_EQ(regs().volume, 0);
    byte(kData0, false);
    byte(0x25, true, Fault::None, 7);  // seven-bit data, then a new address
    // The address pulls mode low after seven data bits, which exposes the cut byte. The two errors
    // expected below are one for each cut byte.
    byte(0x06, false);
    EXPECT_EQ(regs().volume, 0);
    EXPECT_EQ(guest_errors(), 2u);
}

TEST_F(CodecModel, DataBytesFollowTheirAddressUntilL3ModeFalls) {
    // One address serves several registers in turn: 0x25 sets the volume, 0x84 the mute, and 0x30
    // the volume again without touching the mute.
    transfer(kData0, {0x25, 0x84, 0x30});
    EXPECT_EQ(regs().volume, 0x30);
    EXPECT_TRUE(regs().mute);
    transfer(0x06, {0x11});  // another device: the codec is deselected
    EXPECT_EQ(regs().volume, 0x30);
    byte(0x12, true);  // data with no address since
    EXPECT_EQ(regs().volume, 0x30);
}

TEST_F(CodecModel, AttenuationFollowsTheVolumeTable) {
    EXPECT_DOUBLE_EQ(vboard::Uda1341::attenuation_gain(0), 1.0);
    EXPECT_DOUBLE_EQ(vboard::Uda1341::attenuation_gain(1), 1.0);
    // From code 2 to 61 the attenuation is code - 1 dB, hence -1 dB and -60 dB at the two ends.
    EXPECT_NEAR(20 * std::log10(vboard::Uda1341::attenuation_gain(2)), -1.0, 1e-9);
    EXPECT_NEAR(20 * std::log10(vboard::Uda1341::attenuation_gain(61)), -60.0, 1e-9);
    // Off is an exact gain of 0. It is compared directly because its logarithm would be minus
    // infinity.
    EXPECT_EQ(vboard::Uda1341::attenuation_gain(62), 0.0);
    EXPECT_EQ(vboard::Uda1341::attenuation_gain(63), 0.0);
}

struct DacCase {
    const char *what;
    std::vector<Transfer> setup;
    // Unequal levels and opposite signs reveal swapped channels. Code 7 is -6 dB, a gain of about
    // 0.5012, which gives 501 and -1002.
    StereoFrame out;  // for the frame (1000, -2000)
};

void PrintTo(const DacCase &c, std::ostream *os) { *os << c.what; }

class DacOutput : public CodecModel, public ::testing::WithParamInterface<DacCase> {};

TEST_P(DacOutput, GatesAndScalesTheInterfaceFrames) {
    const DacCase &c = GetParam();
    for (const Transfer &t : c.setup) {
        byte(t.address, false);
        for (uint8_t d : t.data) byte(d, true);
    }
    // The registers are set while the line is still stopped, so the first frame sent already
    // passes through them.
    start_interface();
    EXPECT_EQ(play(1000, -2000), c.out) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DacOutput,
    ::testing::Values(DacCase{"powered, 0 dB", {{kStatus, {0x81}}}, {1000, -2000}},
                      DacCase{"power-on state: DAC off", {}, {0, 0}},
                      DacCase{"ADC only", {{kStatus, {0x82}}}, {0, 0}},
                      DacCase{"in reset", {{kStatus, {0x60, 0x81}}}, {0, 0}},
                      DacCase{"out of reset, powered again", {{kStatus, {0x60, 0x20, 0x81}}}, {1000, -2000}},
                      DacCase{"muted", {{kStatus, {0x81}}, {kData0, {0x84}}}, {0, 0}},
                      DacCase{"mute released", {{kStatus, {0x81}}, {kData0, {0x84, 0x80}}}, {1000, -2000}},
                      DacCase{"code 1 is 0 dB too", {{kStatus, {0x81}}, {kData0, {0x01}}}, {1000, -2000}},
                      DacCase{"-6 dB", {{kStatus, {0x81}}, {kData0, {0x07}}}, {501, -1002}},
                      DacCase{"-20 dB", {{kStatus, {0x81}}, {kData0, {0x15}}}, {100, -200}},
                      DacCase{"code 62 is off", {{kStatus, {0x81}}, {kData0, {0x3e}}}, {0, 0}},
                      DacCase{"code 63 is off", {{kStatus, {0x81}}, {kData0, {0x3f}}}, {0, 0}},
                      DacCase{"DAC polarity inverted", {{kStatus, {0x89}}}, {-1000, 2000}}));

TEST_F(CodecModel, UnderrunsReplayTheLastFrameAndAreCounted) {
    std::vector<StereoFrame> heard;
    std::vector<uint32_t> rates;
    board.codec.add_output_tap([&](const StereoFrame &f, uint32_t rate) {
        heard.push_back(f);
        rates.push_back(rate);
    });
    // 0x81 powers the DAC alone. The tap is in place before the interface starts, so it hears the
    // first frame too.
    transfer(kStatus, {0x81});
    start_interface();
    play(-300, 700);
    frames(2);  // nothing queued
    const auto &p = board.codec.played();
    // One queued frame plus two repeats. The peak of 700 comes from the right channel, so both
    // channels count.
    ASSERT_EQ(p.frames, 3u);
    EXPECT_EQ(heard, (std::vector<StereoFrame>{{-300, 700}, {-300, 700}, {-300, 700}}));
    EXPECT_EQ(rates, (std::vector<uint32_t>{15625, 15625, 15625}));
    EXPECT_EQ(p.underruns, 2u);
    EXPECT_EQ(p.peak, 700);
    EXPECT_EQ(p.rate, 15625u);
}

// The system clock SC asks for against CODECLK (IISPSR prescaler B) at the
// line's rate (prescaler A and IISMOD[2]), once the DAC plays.
struct ClockCase {
    const char *what;
    // Bits 5-4 are the system clock: 0 asks for 512 fs, 1 for 384 fs and 2 for 256 fs.
    uint8_t status0;
    // 0xcd differs from 0xc9 in bit 2, which selects 384 fs. In IISPSR the upper digit is
    // prescaler A and the lower one B, so 0x76 changes B alone.
    uint32_t iismod, iispsr;
    bool mismatch;
};
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.what; }

class SystemClock : public CodecModel, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SystemClock, AMismatchWithCodeclkIsAGuestErrorNamingTheRates) {
    const ClockCase &c = GetParam();
    transfer(kStatus, {c.status0, 0x81});
    start_interface();
    // These replace the values start_interface() wrote, so they must follow it. Clearing the log
    // then drops anything reported during set-up.
    poke(kIismod, c.iismod);
    poke(kIispsr, c.iispsr);
    board.log.clear();
    play(100, 100);
    // The second frame shows that a lasting mismatch is reported once and not at every frame.
    play(100, 100);
    const auto &e = board.log.entries();
    const auto told = std::count_if(e.begin(), e.end(), [](const auto &x) { return x.device == "uda1341"; });
    EXPECT_EQ(told, c.mismatch ? 1 : 0) << c.what;
    // The count guards back(), which must not be called on an empty log.
    if (c.mismatch && told == 1) {
        EXPECT_NE(e.back().text.find("CODECLK from IISPSR prescaler B runs at"), std::string::npos) << e.back().text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemClock,
    ::testing::Values(ClockCase{"256 fs, CODECLK 256 fs", 0x20, 0xc9, 0x77, false},
                      ClockCase{"512 fs against 256", 0x00, 0xc9, 0x77, true},
                      ClockCase{"384 fs, IISMOD at 384 fs", 0x10, 0xcd, 0x77, false},
                      ClockCase{"256 fs, IISMOD at 384 fs", 0x20, 0xcd, 0x77, true},
                      ClockCase{"256 fs, prescaler B not A", 0x20, 0xc9, 0x76, true}),
    [](const auto &info) { return test_name(info.param.what); });

TEST_F(CodecModel, PeakOfTheMostNegativeSampleIsItsMagnitude) {
    transfer(kStatus, {0x81});
    start_interface();
    play(-32768, 5);
    // 32768 does not fit in int16_t, so the magnitude has to be taken in a wider type.
    EXPECT_EQ(board.codec.played().peak, 32768);
}

TEST_F(CodecModel, AdcDeliversZerosUnlessPoweredAndOutOfReset) {
    board.codec.input_tone(1000, 0.5);
    start_interface();
    for (const StereoFrame &f : record(50)) EXPECT_EQ(f, (StereoFrame{0, 0})) << "ADC off";
    // Power is on but reset is held, so reset must win. The next transfer releases it with 0x20
    // and powers the ADC again.
    transfer(kStatus, {0x60, 0x82});
    for (const StereoFrame &f : record(50)) EXPECT_EQ(f, (StereoFrame{0, 0})) << "in reset";
    transfer(kStatus, {0x20, 0x82});
    int nonzero = 0;
    for (const StereoFrame &f : record(50)) nonzero += f[0] != 0;
    // The tone has about 16 frames a period, so a few samples may fall on a zero crossing. The
    // bound leaves room for them.
    EXPECT_GT(nonzero, 40);
}

TEST_F(CodecModel, ToneInputHasItsFrequencyAndLevelAtTheFrameRate) {
    transfer(kStatus, {0x82});
    board.codec.input_tone(1000, 0.5);
    start_interface();
    const auto in = record(1563);  // 0.1 s: 100 periods
    int crossings = 0, peak = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(in[i][0], in[i][1]);
        peak = std::max(peak, std::abs(static_cast<int>(in[i][0])));
        // A zero sample counts as positive, so touching zero does not add a crossing. Two
        // crossings a period give 200, give or take one for the phase at the ends.
        if (i > 0 && (in[i - 1][0] < 0) != (in[i][0] < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings, 200, 1);
    // Half of 32768. The samples need not hit the crest exactly, hence the tolerance.
    EXPECT_NEAR(peak, 16384, 20);
}

TEST_F(CodecModel, AdcPolarityInvertsTheInput) {
    transfer(kStatus, {0x92});
    board.codec.input_tone(1000, 0.5);
    start_interface();
    const auto in = record(3);
    // The second frame is tested because the sine's first sample is 0, which has no sign to
    // invert.
    EXPECT_LT(in[1][0], 0) << "the sine rises from 0: inverted it falls";
}

// A sound file at another rate reaches the ADC at the line's 15625 frames/s:
// a tone below the line's Nyquist frequency at its pitch and level, one above
// it removed (a linear interpolation would fold 10 kHz down to 5.6 kHz), and
// silence once the sound is over.
struct ResampleCase {
    uint32_t source_rate;
    double hz;
    // False for a tone above half the line rate, 7812.5 Hz, which must be filtered out.
    bool heard;
};

void PrintTo(const ResampleCase &c, std::ostream *os) { *os << c.source_rate << " Hz source, " << c.hz << " Hz tone"; }

class CodecResampling : public CodecModel, public ::testing::WithParamInterface<ResampleCase> {};

TEST_P(CodecResampling, SoundFileInputIsResampledToTheFrameRateAndEndsInSilence) {
    const ResampleCase &c = GetParam();
    std::vector<StereoFrame> source(c.source_rate / 5);  // 0.2 s
    for (size_t k = 0; k < source.size(); ++k) {
        const auto v = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * c.hz * static_cast<double>(k) / c.source_rate)));
        // The right channel mirrors the left, so mixed channels would show. Negating is within
        // range because v stays between -16384 and 16384.
        source[k] = {v, static_cast<int16_t>(-v)};
    }
    board.codec.input_audio(vboard::Audio{source, c.source_rate});
    transfer(kStatus, {0x82});
    start_interface();
    const auto in = record(15625 / 4);  // 0.25 s
    int crossings = 0, peak = 0;
    // The sound lasts 3125 line frames. The window of 2600 frames stays 200 or more from either
    // end, where the resampler meets the silence around the sound.
    for (size_t i = 200; i < 2800; ++i) {  // inside the sound, away from its ends
        EXPECT_EQ(in[i][1], -in[i][0]);
        peak = std::max(peak, std::abs(static_cast<int>(in[i][0])));
        if ((in[i - 1][0] < 0) != (in[i][0] < 0)) ++crossings;
    }
    if (c.heard) {
        // Half the crossings are periods, and 2600 frames last 0.1664 s. At 1000 Hz that is about
        // 333 crossings, so the 1 % tolerance allows roughly three too many or too few.
        EXPECT_NEAR(crossings / 2.0 * 15625 / 2600, c.hz, 0.01 * c.hz);
        EXPECT_NEAR(peak, 16384, 200);
    } else {
        EXPECT_LT(peak, 100) << "folded back into the band";
    }
    // Starts 75 frames after the end of the sound, which leaves room for the resampler's tail.
    for (size_t j = 3200; j < in.size(); ++j) EXPECT_EQ(in[j], (StereoFrame{0, 0})) << "frame " << j;
}

INSTANTIATE_TEST_SUITE_P(Rates, CodecResampling,
                         ::testing::Values(ResampleCase{48000, 1000, true}, ResampleCase{8000, 1000, true},
                                           ResampleCase{48000, 10000, false}));

// A sound at the line's rate passes as it is.
TEST_F(CodecModel, SoundFileInputAtTheLineRatePassesAsItIs) {
    std::vector<StereoFrame> source;
    for (int k = 0; k < 16; ++k) source.push_back({static_cast<int16_t>(100 * k), static_cast<int16_t>(-100 * k)});
    board.codec.input_audio(vboard::Audio{source, 15625});
    transfer(kStatus, {0x82});
    start_interface();
    const auto in = record(20);
    // The match is exact from the first frame, so equal rates must add neither delay nor
    // filtering.
    EXPECT_EQ(std::vector<StereoFrame>(in.begin(), in.begin() + 16), source);
    for (size_t j = 16; j < in.size(); ++j) EXPECT_EQ(in[j], (StereoFrame{0, 0})) << "frame " << j;
}

TEST_F(CodecModel, BoardResetRestoresPowerOnRegistersAndKeepsWhatWasPlayed) {
    transfer(kStatus, {0x81});
    start_interface();
    play(1, 2);
    // Resets the registers but not the tally of played sound, so the one frame sent before it
    // still counts.
    board.reset();
    EXPECT_TRUE(regs() == Registers{});
    EXPECT_EQ(board.audio().frames, 1u);
}

}  // namespace
