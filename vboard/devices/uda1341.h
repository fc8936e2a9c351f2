// UDA1341TS audio codec of the board. No bus window, no interrupt line.
//
// Control: watches the three L3 lines on port pins (L3DATA PA9, L3MODE PB4,
// L3CLOCK PB5; a pin not set as an output is taken as high) and decodes them
// bit by bit as the chip does: L3DATA is taken on each rising L3CLOCK edge,
// least significant bit first, eight bits a byte. Bytes clocked while L3MODE
// is low are addresses (device address 5 in bits 7:2, transfer type in bits
// 1:0), bytes clocked while it is high are data for the type that the last
// matching address chose. A change of L3MODE ends what was being clocked: an
// address counts only with exactly eight bits, a partial data byte is dropped
// (both logged), and a falling L3MODE ends the data transfer.
// Registers: STATUS 0 (reset, system clock, input format, DC filter), STATUS
// 1 (gain switches, polarities, double speed, ADC and DAC power), DATA0
// volume, bass/treble, mode (peak position, de-emphasis, mute, flat/min/max)
// and the extended registers through EA/ED bytes (the selected extended
// register holds across transfers). DATA1, a read on the chip, is logged.
// Power-on and RST give the same state: every field 0 (0 dB, sound on,
// both converters off); the firmware programs everything it depends on.
// System clock: with the DAC on, CODECLK (IISPSR prescaler B) must be the
// SC multiple (512, 384 or 256) of the frame rate (within 1 %); a guest error
// names the registers and the rates where it is not.
// DAC: each frame the IIS interface sends, at the interface's frame rate:
// zeros while in reset, with the DAC off or muted, else scaled by the volume
// attenuation (codes 0 and 1: 0 dB, n: -(n-1) dB, 62 and 63: off) and
// inverted with the DAC polarity bit. On a transmit underrun the interface
// repeats its last frame and the codec plays it again (counted). What was
// played is counted (frames, underruns, peak level, the latest frame) and
// handed to the output taps frame by frame: the model keeps no record that
// grows with the run.
// ADC: while powered and out of reset, the IIS receive FIFO gets frames from
// the chosen input (a sound file resampled to the frame rate by libsamplerate and
// silent after its end, a sine tone on both channels, or silence), inverted
// with the ADC polarity bit; zeros otherwise.
// Not modelled: the analogue gains (output and input gain switches,
// microphone sensitivity, mixer gains: stored), bass, treble, de-emphasis,
// double speed, DC filter, AGC and data formats other than IIS (stored,
// logged when set), L3 timing, the DATA1 peak read-out.
#pragma once

#include "machine/snapshot.h"

#include "media/audio_file.h"
#include "media/audio_resampler.h"
#include "devices/iis.h"
#include "devices/ports.h"
#include "machine/history.h"
#include "machine/log.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vboard {

class Uda1341 {
public:
    static constexpr uint8_t kDeviceAddress = 5;
    enum class Type : uint8_t { Data0 = 0, Data1 = 1, Status = 2, Unused = 3 };

    // A byte as the codec took it from the bus.
    struct L3Byte {
        bool address;
        uint8_t value;
        bool operator==(const L3Byte &) const = default;
    };

    struct Registers {
        // STATUS 0
        bool reset = false;
        uint8_t system_clock = 0;  // 00 512 fs, 01 384 fs, 10 256 fs
        uint8_t input_format = 0;  // 000 IIS
        bool dc_filter = false;
        // STATUS 1
        bool output_gain = false, input_gain = false;  // +6 dB switches
        bool adc_inverted = false, dac_inverted = false;
        bool double_speed = false;
        bool adc_power = false, dac_power = false;
        // DATA0
        uint8_t volume = 0;  // attenuation code 0..63
        uint8_t bass_boost = 0, treble = 0;
        bool peak_after_tone = false;
        uint8_t de_emphasis = 0;
        bool mute = false;
        uint8_t mode = 0;  // 00 flat
        std::array<uint8_t, 8> extended{};  // 5-bit values

        uint8_t mic_sensitivity() const { return (extended[2] >> 2) & 7u; }
        uint8_t mixer_mode() const { return extended[2] & 3u; }
        bool operator==(const Registers &) const = default;
    };

    struct Played {
        uint64_t frames = 0;     // frames played
        StereoFrame last{0, 0};  // the latest of them
        uint32_t rate = 0;       // frames per second of the interface
        uint64_t underruns = 0;
        int32_t peak = 0;  // largest magnitude of a played sample
    };

    Uda1341(Ports &ports, Iis &iis, Log &log);
    Uda1341(const Uda1341 &) = delete;
    Uda1341 &operator=(const Uda1341 &) = delete;

    // Power-on state. The chosen input and what was played (the observer's
    // record of the run) stay.
    void reset();
    void state(StateIo &io);

    const Registers &registers() const { return regs_; }
    const std::deque<L3Byte> &l3_bytes() const { return bytes_.entries(); }
    void clear_l3_bytes() { bytes_.clear(); }
    // Volume code to linear gain.
    static double attenuation_gain(uint8_t volume_code);

    const Played &played() const { return played_; }
    // `tap` is called with every frame the DAC plays and the frame rate it
    // plays at, until removed by the number returned.
    using OutputTap = std::function<void(const StereoFrame &, uint32_t rate)>;
    size_t add_output_tap(OutputTap tap);
    void remove_output_tap(size_t id);

    void input_silence();
    void input_tone(double hz, double level);  // level: fraction of full scale
    void input_audio(Audio audio);

private:
    enum class Input { Silence, Tone, Audio };

    void lines_changed();
    void mode_changed(bool mode);
    void clock_rose(bool data);
    void data_byte(uint8_t byte);
    void status_byte(uint8_t byte);
    void data0_byte(uint8_t byte);
    void extended_byte(uint8_t value);
    void log_byte(bool address, uint8_t value);
    void dac_frame(int16_t left, int16_t right, bool underrun);
    std::pair<int16_t, int16_t> adc_frame();
    StereoFrame next_input(uint32_t rate);
    uint32_t frame_rate() const;
    void check_system_clock(uint32_t rate);

    Ports &ports_;
    Iis &iis_;
    Log &log_;
    Registers regs_;
    // L3 decoder.
    bool mode_ = true, clock_ = true;
    uint8_t shift_ = 0;
    int bits_ = 0;
    std::optional<Type> selected_;
    std::optional<uint8_t> extended_address_;
    History<L3Byte> bytes_;
    // Output and input.
    Played played_;
    std::vector<std::pair<size_t, OutputTap>> taps_;
    size_t next_tap_ = 0;
    Input input_ = Input::Silence;
    double tone_hz_ = 0, tone_level_ = 0, tone_phase_ = 0;
    std::optional<AudioResampler> audio_;
    uint64_t clock_reported_ = 0;  // CODECLK << 32 | the system clock SC asks for, last told
};

void state_fields(StateIo &io, Uda1341::Played &v);

}  // namespace vboard
