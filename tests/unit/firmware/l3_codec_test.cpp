// The L3 bus waveforms on the port pins and the codec set-up they carry,
// as the board's codec decodes it.
#include "board_fixture.h"
#include "l3.h"
#include "leds.h"
#include "run/pin_trace.h"
#include "s3c44b0x.h"
#include "temp_dir.h"
#include "uda1341ts.h"
#include "vcd_reader.h"

#include <vector>

namespace {

using vboard::Ports;
using L3Byte = vboard::Uda1341::L3Byte;

// Holds no time, so waveforms compare by order and value alone; the length of the clock phases has
// a test of its own.
struct PortWrite {
    Ports::Port port;
    uint32_t value;
    bool operator==(const PortWrite &) const = default;
};

void PrintTo(const PortWrite &w, std::ostream *os) { *os << (w.port == Ports::A ? "PDATA=" : "PDATB=") << std::hex << w.value; }

PortWrite B(uint32_t v) { return {Ports::B, v}; }
PortWrite A(uint32_t v) { return {Ports::A, v}; }

// Starts from known port levels and an empty history, so that writes returns just what the
// firmware call under test wrote to the two data registers.
class L3Test : public BoardTest {
protected:
    L3Test() {
        // The ports as start-up leaves them: data registers high, L3 and LED pins outputs.
        poke(PDATA.address, 0xffffffff);
        poke(PDATB.address, 0xffffffff);
        // A clear bit makes the pin an output: 0x0fe leaves bit 9 (L3DATA) clear, and 0x14f leaves
        // bits 4 and 5 (L3MODE and L3CLOCK) and bits 9 and 10 (the LEDs) clear.
        poke(PCONA.address, 0x0fe);
        poke(PCONB.address, 0x14f);
        // Drops the set-up writes above, which would otherwise head every expected waveform.
        board.ports.clear_history();
    }

    // Lights the LEDs through their driver, then forgets the port writes that took, so that a test
    // sees only L3 traffic.
    void light(uint8 leds) {
        call([leds] {
            leds_init();
            led_on(leds);
        });
        board.ports.clear_history();
    }

    // Keeps the order of the writes across both ports, which shows that data changes between the
    // clock edges.
    std::vector<PortWrite> writes() const {
        std::vector<PortWrite> v;
        for (const auto &w : board.ports.history()) {
            if (w.port == Ports::A || w.port == Ports::B) v.push_back({w.port, w.value});
        }
        return v;
    }

    std::vector<L3Byte> codec_bytes() const {
        return {board.codec.l3_bytes().begin(), board.codec.l3_bytes().end()};
    }
};

// The byte 0x16 (bits 0, 1, 1, 0, 1, 0, 0, 0 on pin 9) with mode bits m and both LEDs off.
std::vector<PortWrite> waveform_of_0x16(uint32_t m) {
    // Entry i is (0x16 >> i) << 9, which puts bit i on pin 9. For i = 0 that is 0x2c00 (bit 9
    // low), for i = 1 it is 0xb << 9 = 0x1600 (bit 9 high). The higher bits are the rest of the
    // byte and do not matter to the bus.
    const uint32_t pdata[] = {0x2c00, 0x1600, 0xa00, 0x400, 0x200, 0, 0, 0};
    // The byte opens with the clock high (0x20) and the mode already set, before the first falling
    // edge.
    std::vector<PortWrite> v = {B(0x620 | m)};
    for (uint32_t d : pdata) {
        // Clock low, then data, then clock high: the codec samples on the rising edge, so the data
        // must be in place before it.
        v.push_back(B(0x600 | m));
        v.push_back(A(d));
        v.push_back(B(0x620 | m));
    }
    // At rest clock and mode are both high, whatever the mode of the byte was.
    v.push_back(B(0x630));
    return v;
}

TEST_F(L3Test, AddressByteWaveform) {
    call([] { L3_putByte(0x16, L3_ADDR_MODE); });
    EXPECT_EQ(writes(), waveform_of_0x16(0));
}

TEST_F(L3Test, DataByteWaveform) {
    call([] { L3_putByte(0x16, L3_DATA_MODE); });
    EXPECT_EQ(writes(), waveform_of_0x16(0x10));
}

struct LedLevels {
    uint8 lit;
    // PDATB at rest: the L3 bits 0x30 plus one bit for each LED that is off.
    uint32_t init_pdatb;
};

void PrintTo(const LedLevels &c, std::ostream *os) { *os << "lit " << int(c.lit); }

class L3WithLeds : public L3Test, public ::testing::WithParamInterface<LedLevels> {};

// The bus shares PDATB with the LEDs, so resting it must take a single write that already has the
// right LED bits.
TEST_P(L3WithLeds, InitRestsTheBusAndKeepsTheLeds) {
    light(GetParam().lit);
    // Cleared first, so that the clock bits checked below can only have been set by L3_init.
    poke(CLKCON.address, 0);
    call([] { L3_init(); });
    EXPECT_EQ(writes(), (std::vector<PortWrite>{B(GetParam().init_pdatb)}));
    EXPECT_EQ(peek(CLKCON.address) & 0x480, 0x480u);
    EXPECT_EQ(peek(PCONA.address) & 0x200, 0u);
    EXPECT_EQ(peek(PCONB.address) & 0x30, 0u);
}

TEST_P(L3WithLeds, EveryPdatbWriteCarriesTheLedLevels) {
    light(GetParam().lit);
    // Bits 9 and 10 hold the LED levels and must be the same in every write of both bytes.
    const uint32_t leds = GetParam().init_pdatb & 0x600;
    call([] {
        L3_putByte(0xa5, L3_ADDR_MODE);
        L3_putByte(0x5a, L3_DATA_MODE);
    });
    int pdatb = 0;
    for (const PortWrite &w : writes()) {
        if (w.port != Ports::B) continue;
        ++pdatb;
        EXPECT_EQ(w.value & 0x600, leds);
        EXPECT_EQ(w.value & ~0x630u, 0u) << "only the L3 and LED bits are set";
    }
    // A byte takes 18 writes to PDATB: one to open, two for each of the eight bits and one to go
    // back to rest.
    EXPECT_EQ(pdatb, 2 * 18);
    EXPECT_EQ(board.leds.lit(vboard::Leds::Led::Left), (GetParam().lit & LEFT_LED) != 0);
    EXPECT_EQ(board.leds.lit(vboard::Leds::Led::Right), (GetParam().lit & RIGHT_LED) != 0);
}

// An LED lights on a low level: LEFT_LED clears 0x200 (0x630 becomes 0x430) and RIGHT_LED clears
// 0x400 (0x230).
INSTANTIATE_TEST_SUITE_P(Table, L3WithLeds,
                         ::testing::Values(LedLevels{0, 0x630}, LedLevels{LEFT_LED, 0x430}, LedLevels{RIGHT_LED, 0x230},
                                           LedLevels{LEFT_LED | RIGHT_LED, 0x030}));

// Only a lower bound is checked, because the code between two writes adds time of its own. PDATA
// writes are left out, as they fall inside a clock-low phase and do not end it.
TEST_F(L3Test, EveryClockPhaseLastsFourDelayLoopPasses) {
    call([] { L3_putByte(0xff, L3_DATA_MODE); });
    const vboard::Picos four_passes = board.clock.cycles(4 * vboard::NativeCpu::kLoopCycles);
    std::vector<vboard::Picos> pdatb;
    for (const auto &w : board.ports.history()) {
        if (w.port == Ports::B) pdatb.push_back(w.time);
    }
    ASSERT_EQ(pdatb.size(), 18u);
    for (size_t i = 1; i < pdatb.size(); ++i) EXPECT_GE(pdatb[i] - pdatb[i - 1], four_passes) << "write " << i;
}

// One address byte serves both data bytes. The top bits of each data byte pick the register: 0x25
// sets the volume, while 0x84 carries the mute bit (0x04) and leaves the volume at 0x25.
TEST_F(L3Test, CodecTakesTheBytesSent) {
    call([] {
        L3_init();
        L3_putByte(0x14, L3_ADDR_MODE);
        L3_putByte(0x25, L3_DATA_MODE);
        L3_putByte(0x84, L3_DATA_MODE);
    });
    EXPECT_EQ(codec_bytes(), (std::vector<L3Byte>{{true, 0x14}, {false, 0x25}, {false, 0x84}}));
    EXPECT_EQ(board.codec.registers().volume, 0x25);
    EXPECT_TRUE(board.codec.registers().mute);
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 0u);
}

class CodecTest : public L3Test {
protected:
    // Forgets the bytes of the start-up sequence but not its effect: the codec keeps the registers
    // it was given.
    void init() {
        call([] { uda1341ts_init(); });
        board.codec.clear_l3_bytes();
    }
};

TEST_F(CodecTest, InitSendsTheStartUpSequence) {
    call([] { uda1341ts_init(); });
    // Address 0x16 leads to the status registers and 0x14 to the data registers. 0x60 and 0x20
    // differ in the reset bit, so reset is raised and then dropped. 0xc2 with 0xe1 is an extended
    // pair that sets the mixer mode to 1. 0xa1 powers the DAC and 0xa3 adds the ADC.
    const std::vector<L3Byte> expected = {{true, 0x16},  {false, 0x60}, {false, 0x20}, {true, 0x14},
                                          {false, 0xc2}, {false, 0xe1}, {true, 0x14},  {false, 0x00},
                                          {true, 0x16},  {false, 0xa1}, {true, 0x16},  {false, 0xa3}};
    EXPECT_EQ(codec_bytes(), expected);
    const auto &r = board.codec.registers();
    EXPECT_FALSE(r.reset);
    EXPECT_EQ(r.system_clock, 2) << "256 fs";
    EXPECT_EQ(r.input_format, 0) << "IIS";
    EXPECT_FALSE(r.dc_filter);
    EXPECT_TRUE(r.input_gain);
    EXPECT_FALSE(r.output_gain);
    EXPECT_FALSE(r.adc_inverted || r.dac_inverted || r.double_speed);
    EXPECT_TRUE(r.dac_power && r.adc_power);
    EXPECT_EQ(r.volume, 0) << "no attenuation";
    EXPECT_FALSE(r.mute);
    EXPECT_EQ(r.mic_sensitivity(), 0);
    EXPECT_EQ(r.mixer_mode(), 1) << "input channel 1";
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 0u);
    uint8 vol = 0, dac = 0, adc = 0;
    call([&] {
        vol = uda1341ts_getvol();
        dac = uda1341ts_status(UDA_DAC);
        adc = uda1341ts_status(UDA_ADC);
    });
    // The driver counts loudness and the codec attenuation: 63 - 0 is 63.
    EXPECT_EQ(vol, 63);
    EXPECT_EQ(dac, 1);
    EXPECT_EQ(adc, 1);
}

// The level of a traced signal at time t.
uint64_t level_at(const std::vector<VcdChange> &changes, vboard::Picos t) {
    // Needs at least one change, in time order. A change exactly at t already counts, and before
    // the first change the first value is returned.
    uint64_t v = changes.front().value;
    for (const VcdChange &c : changes) {
        if (c.time > t) break;
        v = c.value;
    }
    return v;
}

TEST_F(CodecTest, InitReadBackFromAPinTrace) {
    TempDir dir;
    {
        // The trace lives in its own block and is finished before the file is read back.
        vboard::PinTrace trace(board, dir.path() / "l3.vcd");
        call([] { uda1341ts_init(); });
        trace.finish();
    }
    // Decoded as the codec does, from nothing but the trace: a bit on each
    // rising L3CLOCK, LSB first, eight to a byte, L3MODE low for addresses.
    const VcdTrace vcd(dir.path() / "l3.vcd");
    const auto &clock = vcd.of("l3.L3CLOCK"), &data = vcd.of("l3.L3DATA"), &mode = vcd.of("l3.L3MODE");
    std::vector<L3Byte> bytes;
    std::vector<vboard::Picos> rising;
    uint8_t shift = 0;
    int bits = 0;
    std::optional<uint64_t> last_mode;
    for (size_t i = 1; i < clock.size(); ++i) {
        // Only a change from 0 to 1 is a clock edge. Starting at i = 1 leaves out the initial
        // level, which has no predecessor.
        if (clock[i].value != 1 || clock[i - 1].value != 0) continue;
        const vboard::Picos t = clock[i].time;
        rising.push_back(t);
        const uint64_t m = level_at(mode, t);
        // A change of mode begins a new byte and drops any bits gathered so far. last_mode is
        // empty at first, so the first edge also starts from zero bits.
        if (m != last_mode) bits = 0;
        last_mode = m;
        // Each bit enters at bit 7 and moves down as later ones arrive, so after eight edges the
        // first one received is bit 0.
        shift = static_cast<uint8_t>(shift >> 1 | level_at(data, t) << 7);
        if (++bits == 8) {
            bytes.push_back({m == 0, shift});
            bits = 0;
        }
    }
    const std::vector<L3Byte> expected = {{true, 0x16},  {false, 0x60}, {false, 0x20}, {true, 0x14},
                                          {false, 0xc2}, {false, 0xe1}, {true, 0x14},  {false, 0x00},
                                          {true, 0x16},  {false, 0xa1}, {true, 0x16},  {false, 0xa3}};
    EXPECT_EQ(bytes, expected);
    // Each rising edge at the instant of the PDATB write that made it.
    std::vector<vboard::Picos> written;
    // Matches the level the fixture poked into PDATB, so that a first write with the clock high is
    // not taken for a rising edge.
    uint32_t pdatb = 0xffffffff;
    for (const auto &w : board.ports.history()) {
        if (w.port != Ports::B) continue;
        if ((w.value & 0x20) != 0 && (pdatb & 0x20) == 0) written.push_back(w.time);
        pdatb = w.value;
    }
    // Equal vectors mean equal counts too: no edge is missing from the trace and none is extra.
    EXPECT_EQ(rising, written);
}

// init is not called here. The variables start at 9 so that the zeros must come from the driver.
TEST_F(CodecTest, BeforeInitTheModuleBelievesAllOff) {
    uint8 vol = 9, dac = 9, adc = 9;
    call([&] {
        vol = uda1341ts_getvol();
        dac = uda1341ts_status(UDA_DAC);
        adc = uda1341ts_status(UDA_ADC);
    });
    EXPECT_EQ(vol, 0);
    EXPECT_EQ(dac, 0);
    EXPECT_EQ(adc, 0);
}

struct OperationCase {
    const char *what;
    void (*op)();
    std::vector<L3Byte> sent;  // by the last operation
    // What the driver reports from its own state; the fields after these are what the codec holds.
    // Checking both shows whether the two have drifted apart.
    uint8 getvol, dac_status, adc_status;
    uint8_t codec_volume;
    bool codec_mute, codec_dac, codec_adc;
};

void PrintTo(const OperationCase &c, std::ostream *os) { *os << c.what; }

class CodecOperation : public CodecTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(CodecOperation, SendsItsBytesAndKeepsItsState) {
    const OperationCase &c = GetParam();
    init();
    call([&] { c.op(); });
    const auto bytes = codec_bytes();
    // Guards the iterator arithmetic below. Only the tail is compared, since a case with two
    // operations also sends the bytes of the first.
    ASSERT_GE(bytes.size(), c.sent.size()) << c.what;
    EXPECT_EQ(std::vector<L3Byte>(bytes.end() - static_cast<long>(c.sent.size()), bytes.end()), c.sent) << c.what;
    uint8 vol = 0, dac = 0, adc = 0;
    call([&] {
        vol = uda1341ts_getvol();
        dac = uda1341ts_status(UDA_DAC);
        adc = uda1341ts_status(UDA_ADC);
    });
    EXPECT_EQ(vol, c.getvol) << c.what;
    EXPECT_EQ(dac, c.dac_status) << c.what;
    EXPECT_EQ(adc, c.adc_status) << c.what;
    const auto &r = board.codec.registers();
    EXPECT_EQ(r.volume, c.codec_volume) << c.what;
    EXPECT_EQ(r.mute, c.codec_mute) << c.what;
    EXPECT_EQ(r.dac_power, c.codec_dac) << c.what;
    EXPECT_EQ(r.adc_power, c.codec_adc) << c.what;
}

// The power byte is 0xa0 plus 1 for the DAC and 2 for the ADC. The volume byte is 63 minus the
// volume modulo 64: 0x45 is 69, which gives 5, and 63 - 5 = 58 = 0x3a; 64 gives 0 and so 0x3f.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecOperation,
    ::testing::Values(
        OperationCase{"ADC off", [] { uda1341ts_off(UDA_ADC); }, {{true, 0x16}, {false, 0xa1}}, 63, 1, 0, 0, false, true, false},
        OperationCase{"ADC then DAC off",
                      [] {
                          uda1341ts_off(UDA_ADC);
                          uda1341ts_off(UDA_DAC);
                      },
                      {{true, 0x16}, {false, 0xa0}}, 63, 0, 0, 0, false, false, false},
        OperationCase{"both on from all off",
                      [] {
                          uda1341ts_off(UDA_DAC | UDA_ADC);
                          uda1341ts_on(UDA_DAC | UDA_ADC);
                      },
                      {{true, 0x16}, {false, 0xa3}}, 63, 1, 1, 0, false, true, true},
        OperationCase{"DAC on keeps the ADC off",
                      [] {
                          // With both off, switching on the DAC must send 0xa1 and not 0xa3: the
                          // driver has to remember that the ADC is off.
                          uda1341ts_off(UDA_DAC | UDA_ADC);
                          uda1341ts_on(UDA_DAC);
                      },
                      {{true, 0x16}, {false, 0xa1}}, 63, 1, 0, 0, false, true, false},
        OperationCase{"middle volume", [] { uda1341ts_setvol(VOL_MED); }, {{true, 0x14}, {false, 0x1f}}, 0x20, 1, 1, 0x1f, false, true, true},
        OperationCase{"softest volume", [] { uda1341ts_setvol(VOL_MIN); }, {{true, 0x14}, {false, 0x3f}}, 0, 1, 1, 0x3f, false, true, true},
        OperationCase{"volume modulo 64", [] { uda1341ts_setvol(0x45); }, {{true, 0x14}, {false, 0x3a}}, 5, 1, 1, 0x3a, false, true, true},
        OperationCase{"64 behaves as 0", [] { uda1341ts_setvol(64); }, {{true, 0x14}, {false, 0x3f}}, 0, 1, 1, 0x3f, false, true, true},
        OperationCase{"mute on", [] { uda1341ts_mute(MUTE_ON); }, {{true, 0x14}, {false, 0x84}}, 63, 1, 1, 0, true, true, true},
        OperationCase{"any non-zero value mutes", [] { uda1341ts_mute(7); }, {{true, 0x14}, {false, 0x84}}, 63, 1, 1, 0, true, true, true},
        OperationCase{"mute off",
                      [] {
                          // Muted first, so that the unmute has something to undo.
                          uda1341ts_mute(MUTE_ON);
                          uda1341ts_mute(MUTE_OFF);
                      },
                      {{true, 0x14}, {false, 0x80}}, 63, 1, 1, 0, false, true, true},
        OperationCase{"a volume change does not undo a mute",
                      [] {
                          // Volume and mute travel in separate bytes, so 0x1f changes the level
                          // while the codec stays muted.
                          uda1341ts_mute(MUTE_ON);
                          uda1341ts_setvol(VOL_MED);
                      },
                      {{true, 0x14}, {false, 0x1f}}, 0x20, 1, 1, 0x1f, true, true, true}));

TEST_F(CodecTest, MutedOrPoweredOffTheDacPlaysSilence) {
    init();
    // uda1341ts_init sets up only the codec side here, so the test programs the clock and the IIS
    // port itself. IISCON comes last, when the rest is in place.
    poke(PLLCON.address, 0x38021);
    poke(IISPSR.address, 0x77);
    poke(IISMOD.address, 0xc9);
    poke(IISFCON.address, 0x300);
    poke(IISCON.address, 3);
    auto played = [this] {
        // One entry for each channel of a frame, both with the same value.
        poke(IISFIF.address, 1000);
        poke(IISFIF.address, 1000);
        // Sent by the next frame, whose right entry leaves half a frame after its start.
        board.clock.run_until(board.clock.now() + board.iis.frame_period() * 3 / 2);
        return board.codec.played().last[0];
    };
    EXPECT_EQ(played(), 1000);
    call([] { uda1341ts_setvol(0x3a); });  // attenuation 5: -4 dB
    // 63 - 0x3a is 5, and -4 dB is a factor of about 0.631, so 1000 comes out as 631.
    EXPECT_EQ(played(), 631);
    call([] { uda1341ts_mute(MUTE_ON); });
    EXPECT_EQ(played(), 0);
    // The mute is lifted before the DAC goes off, so that this silence can only come from the
    // power bit.
    call([] {
        uda1341ts_mute(MUTE_OFF);
        uda1341ts_off(UDA_DAC);
    });
    EXPECT_EQ(played(), 0);
    call([] { uda1341ts_on(UDA_DAC); });
    // Back at 631 and not 1000: the volume has outlasted both the mute and the power-off.
    EXPECT_EQ(played(), 631);
}

}  // namespace
