/*
 * Simulates an audio codec that is set up by bit-banged port pins and exchanges stereo frames with
 * the IIS controller. Port changes are decoded into address and data bytes, and the data bytes
 * change the register set. The IIS callbacks read those registers for each frame: playback applies
 * volume, mute and polarity and passes the result to the output taps, recording takes a frame from
 * the chosen input. Addressing has to come first, since a data byte acts only while a transfer
 * type is selected.
 */
#include "devices/uda1341.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace vboard {

namespace {

constexpr int kDataPin = 9;   // PA9
constexpr int kModePin = 4;   // PB4
constexpr int kClockPin = 5;  // PB5
constexpr int kBitsPerByte = 8;

// An L3 line: the pin's level while it is an output, high otherwise.
bool line(const Ports &ports, Ports::Port port, int pin) {
    return !ports.is_output(port, pin) || ports.level(port, pin);
}

int16_t saturate(long v) { return static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX)); }

// Widened before negating: -32768 becomes 32768, which saturates to 32767.
int16_t invert(int16_t v) { return saturate(-static_cast<long>(v)); }

}  // namespace

Uda1341::Uda1341(Ports &ports, Iis &iis, Log &log) : ports_(ports), iis_(iis), log_(log) {
    ports_.on_change([this](Ports::Port port) {
        if (port == Ports::A || port == Ports::B) lines_changed();
    });
    iis_.set_tx_sink([this](int16_t left, int16_t right, bool underrun) { dac_frame(left, right, underrun); });
    iis_.set_rx_source([this] { return adc_frame(); });
    reset();
    played_.rate = frame_rate();
}

// The stored line levels are taken from the pins, so the next port change is not mistaken for an
// edge. Play statistics, the input source and the taps are kept.
void Uda1341::reset() {
    regs_ = Registers{};
    mode_ = line(ports_, Ports::B, kModePin);
    clock_ = line(ports_, Ports::B, kClockPin);
    shift_ = 0;
    bits_ = 0;
    selected_.reset();
    extended_address_.reset();
    bytes_.clear();
}

uint32_t Uda1341::frame_rate() const {
    const Picos period = iis_.frame_period();
    // Adding half a period rounds to the nearest rate: a period of 22675737 ps gives 44100, where
    // plain division would give 44099.
    return static_cast<uint32_t>((kPicosPerSecond + period / 2) / period);
}

// The DAC runs from CODECLK, which STATUS 0's SC says is 512, 384 or 256
// times the frame rate: a CODECLK that is not (another IISPSR prescaler B
// than A, or IISMOD[2] at 384 fs for an SC of 256) plays at the wrong rate or
// garbled on a board. Told once for each pair of clocks.
void Uda1341::check_system_clock(uint32_t rate) {
    static constexpr std::array<unsigned, 4> kFs = {512, 384, 256, 0};
    const unsigned fs = kFs[regs_.system_clock & 3u];
    const uint32_t codeclk = iis_.codeclk_hz();
    const uint64_t wanted = uint64_t{fs} * rate;
    const uint64_t pair = uint64_t{codeclk} << 32 | static_cast<uint32_t>(wanted);
    // Passes a difference of up to 1% of CODECLK. At 44100 frames/s and 256 fs, 11289600 Hz is
    // wanted: a CODECLK of 11300000 passes, 16934400 is reported. Code 3 has no ratio and is
    // skipped, and only the last reported pair is remembered.
    if (fs == 0 || (wanted > codeclk ? wanted - codeclk : codeclk - wanted) * 100 <= codeclk || pair == clock_reported_) {
        return;
    }
    clock_reported_ = pair;
    log_.guest_error("uda1341", "STATUS 0 selects a system clock of " + std::to_string(fs) + " fs, " +
                                    std::to_string(wanted) + " Hz at the line's " + std::to_string(rate) +
                                    " frames/s (IISMOD[2]: " + std::to_string(iis_.codeclk_per_frame()) +
                                    " fs, IISPSR prescaler A), but CODECLK from IISPSR prescaler B runs at " +
                                    std::to_string(codeclk) + " Hz: the DAC plays at the wrong rate or garbled");
}

// ---- L3 decoding ----------------------------------------------------------------

void Uda1341::lines_changed() {
    const bool data = line(ports_, Ports::A, kDataPin);
    const bool mode = line(ports_, Ports::B, kModePin);
    const bool clock = line(ports_, Ports::B, kClockPin);
    // The mode change goes first because it clears the bit count; a clock edge in the same update
    // then counts as the first bit of the new phase. The stored levels are updated last, since
    // both tests compare against the previous ones.
    if (mode != mode_) mode_changed(mode);
    if (clock && !clock_) clock_rose(data);
    mode_ = mode;
    clock_ = clock;
}

void Uda1341::mode_changed(bool mode) {
    if (mode) {
        // End of an address phase: the data that follows is ours only after
        // a whole byte with our device address.
        selected_.reset();
        // The count runs on past 8 in an address phase, so nine or more bits are refused like too
        // few. Of a whole byte the upper six bits are the device address and the lower two the
        // transfer type.
        if (bits_ == kBitsPerByte) {
            log_byte(true, shift_);
            if ((shift_ >> 2) == kDeviceAddress) selected_ = static_cast<Type>(shift_ & 3u);
        } else if (bits_ != 0) {
            log_.guest_error("uda1341", "L3 address of " + std::to_string(bits_) + " bits ignored");
        }
    } else {
        // A falling L3MODE starts an address phase, so an unfinished data byte is lost and the
        // selection ends.
        if (bits_ != 0) {
            log_.guest_error("uda1341", "L3 data byte cut after " + std::to_string(bits_) + " bits: dropped");
        }
        selected_.reset();
    }
    shift_ = 0;
    bits_ = 0;
}

void Uda1341::clock_rose(bool data) {
    // The first bit lands in bit 0: levels 0, 0, 1, 0, 1, 0, 0, 0 give 0x14. Bits past the eighth
    // are counted but not stored.
    if (bits_ < kBitsPerByte) shift_ = static_cast<uint8_t>(shift_ | (static_cast<unsigned>(data) << bits_));
    ++bits_;
    if (!mode_ || bits_ < kBitsPerByte) return;  // addresses are taken when L3MODE rises
    const uint8_t byte = shift_;
    shift_ = 0;
    bits_ = 0;
    // The selection holds until L3MODE changes, so several data bytes can follow one address.
    // Bytes for another device are shifted in and dropped.
    if (selected_) data_byte(byte);
}

void Uda1341::log_byte(bool address, uint8_t value) {
    bytes_.push(L3Byte{address, value});
}

void Uda1341::data_byte(uint8_t byte) {
    log_byte(false, byte);
    switch (*selected_) {
        case Type::Status: status_byte(byte); break;
        case Type::Data0: data0_byte(byte); break;
        case Type::Data1: log_.info("uda1341", "DATA1 byte " + hex(byte) + ": the peak read-out is not modelled"); break;
        case Type::Unused: log_.guest_error("uda1341", "data byte " + hex(byte) + " for the unused transfer type 3"); break;
    }
}

void Uda1341::status_byte(uint8_t b) {
    // Bit 7 chooses between two layouts: clear for reset, clock and format, set for gains,
    // polarity and power.
    if ((b & 0x80u) == 0) {
        if ((b & 0x40u) != 0) {
            regs_ = Registers{};  // RST: every setting to its default
            extended_address_.reset();
        }
        // The byte that resets also sets its own fields: 0x60 clears everything, then selects
        // clock code 2 (256 fs). The reset flag silences both converters until a byte of this
        // layout arrives with bit 6 clear.
        regs_.reset = (b & 0x40u) != 0;
        regs_.system_clock = (b >> 4) & 3u;
        regs_.input_format = (b >> 1) & 7u;
        regs_.dc_filter = (b & 1u) != 0;
        if (regs_.input_format != 0) log_.unimplemented("uda1341", "input format " + std::to_string(regs_.input_format) + ": taken as IIS");
        if (regs_.system_clock == 3) log_.guest_error("uda1341", "system clock code 3 is not defined");
        if (regs_.dc_filter) log_.unimplemented("uda1341", "ADC DC filter: not applied");
        return;
    }
    // All seven flags are replaced together, so a byte must repeat the ones to keep: 0x83 turns
    // both converters on and clears the other five.
    regs_.output_gain = (b & 0x40u) != 0;
    regs_.input_gain = (b & 0x20u) != 0;
    regs_.adc_inverted = (b & 0x10u) != 0;
    regs_.dac_inverted = (b & 0x08u) != 0;
    regs_.double_speed = (b & 0x04u) != 0;
    regs_.adc_power = (b & 0x02u) != 0;
    regs_.dac_power = (b & 0x01u) != 0;
    if (regs_.double_speed) log_.unimplemented("uda1341", "double speed playback: played at single speed");
}

void Uda1341::data0_byte(uint8_t b) {
    // The top two bits choose the group; 0x14 is in group 0 and sets volume code 20.
    switch (b >> 6) {
        case 0: regs_.volume = b & 0x3fu; break;
        case 1:
            regs_.bass_boost = (b >> 2) & 0xfu;
            regs_.treble = b & 3u;
            if (b != 0x40) log_.unimplemented("uda1341", "bass boost and treble: stored, not applied");
            break;
        case 2:
            regs_.peak_after_tone = (b & 0x20u) != 0;
            regs_.de_emphasis = (b >> 3) & 3u;
            regs_.mute = (b & 0x04u) != 0;
            regs_.mode = b & 3u;
            if (regs_.de_emphasis != 0) log_.unimplemented("uda1341", "de-emphasis: not applied");
            break;
        default:
            // Extended registers take two bytes, the address and then the value: 0xc2 selects
            // register 2 and 0xe5 writes 5 to it. The address stays selected for further values.
            if ((b & 0x20u) == 0) {
                extended_address_ = b & 7u;
            } else {
                extended_byte(b & 0x1fu);
            }
            break;
    }
}

void Uda1341::extended_byte(uint8_t value) {
    if (!extended_address_) {
        log_.guest_error("uda1341", "extended data " + hex(value) + " with no extended register selected");
        return;
    }
    regs_.extended[*extended_address_] = value;
    if (*extended_address_ != 2) {
        log_.info("uda1341", "extended register " + std::to_string(*extended_address_) + " = " + hex(value) +
                                 ": stored, no effect on the model");
    }
}

// ---- Converters -----------------------------------------------------------------

double Uda1341::attenuation_gain(uint8_t code) {
    // One code step is 1 dB, counted from code 1: code 21 is -20 dB, a gain of 0.1. Codes 0 and 1
    // are full level, 62 and 63 silence.
    if (code <= 1) return 1.0;
    if (code >= 62) return 0.0;
    return std::pow(10.0, -static_cast<double>(code - 1) / 20.0);
}

void Uda1341::dac_frame(int16_t left, int16_t right, bool underrun) {
    const uint32_t rate = frame_rate();
    if (rate != played_.rate && played_.frames != 0) {
        log_.info("uda1341", "frame rate changed from " + std::to_string(played_.rate) + " to " + std::to_string(rate) +
                                 " frames/s while playing");
    }
    played_.rate = rate;
    if (underrun) ++played_.underruns;
    // Stays silent when the codec is in reset, powered down or muted. Such frames are still
    // counted and passed to the taps, so a recording keeps its length.
    StereoFrame out{0, 0};
    if (!regs_.reset && regs_.dac_power) check_system_clock(rate);
    if (!regs_.reset && regs_.dac_power && !regs_.mute) {
        const double gain = attenuation_gain(regs_.volume);
        for (size_t ch = 0; ch < 2; ++ch) {
            const int16_t in = ch == 0 ? left : right;
            const int16_t v = saturate(std::lround(in * gain));
            out[ch] = regs_.dac_inverted ? invert(v) : v;
            // The peak is taken after volume and polarity. The sample is widened because the
            // magnitude of -32768 does not fit 16 bits.
            played_.peak = std::max<int32_t>(played_.peak, std::abs(static_cast<int32_t>(out[ch])));
        }
    }
    ++played_.frames;
    played_.last = out;
    // A tap must not add or remove taps from inside its call, as this loop is walking the list.
    for (const auto &[id, tap] : taps_) tap(out, rate);
}

size_t Uda1341::add_output_tap(OutputTap tap) {
    taps_.emplace_back(next_tap_, std::move(tap));
    // Ids come from a counter and not from positions, so removing one tap leaves the others' ids
    // valid.
    return next_tap_++;
}

void Uda1341::remove_output_tap(size_t id) {
    std::erase_if(taps_, [id](const auto &t) { return t.first == id; });
}

std::pair<int16_t, int16_t> Uda1341::adc_frame() {
    // Returns before next_input(), so a tone's phase stands still while the converter is off.
    if (regs_.reset || !regs_.adc_power) return {0, 0};
    StereoFrame f = next_input(frame_rate());
    if (regs_.adc_inverted) f = {invert(f[0]), invert(f[1])};
    return {f[0], f[1]};
}

void Uda1341::input_silence() { input_ = Input::Silence; }

void Uda1341::input_tone(double hz, double level) {
    input_ = Input::Tone;
    tone_hz_ = hz;
    tone_level_ = std::clamp(level, 0.0, 1.0);
    tone_phase_ = 0;
}

void Uda1341::input_audio(Audio audio) {
    input_ = Input::Audio;
    audio_.emplace(std::move(audio));
}

StereoFrame Uda1341::next_input(uint32_t rate) {
    switch (input_) {
        case Input::Silence: break;
        case Input::Tone: {
            const auto v = saturate(std::lround(tone_level_ * INT16_MAX * std::sin(tone_phase_)));
            // Advances by the fraction of a turn one frame lasts: 1000 Hz at 8000 frames/s is an
            // eighth, so at full level the first two samples are 0 and 23170. The wrap keeps the
            // phase small, so precision does not fade over a long run.
            tone_phase_ = std::fmod(tone_phase_ + 2 * std::numbers::pi * tone_hz_ / rate, 2 * std::numbers::pi);
            return {v, v};
        }
        // audio_ holds a value here because input_audio() sets it together with this input kind.
        case Input::Audio: return audio_->next(rate);
    }
    return {0, 0};
}

void state_fields(StateIo &io, Uda1341::Played &v) {
    io(v.frames);
    io(v.last);
    io(v.rate);
    io(v.underruns);
    io(v.peak);
}

void Uda1341::state(StateIo &io) {
    io.mark("codec");
    // A sound file's resampler is the host's: refused rather than resumed wrong.
    if (!io.restoring() && input_ == Input::Audio)
        throw SnapshotError("snapshot: the codec's input plays a sound file, whose reading cannot be saved");
    // Taps are host callbacks and are left out, so they stay as they are across a restore.
    io(regs_); io(mode_); io(clock_); io(shift_); io(bits_);
    io(selected_); io(extended_address_);
    bytes_.state(io);
    io(played_);
    io(input_); io(tone_hz_); io(tone_level_); io(tone_phase_);
    io(clock_reported_);
}

}  // namespace vboard
