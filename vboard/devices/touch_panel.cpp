/*
 * Turns a touch position into two ADC codes and a pen line level. The touch's codes and pen state
 * are held here, while the drive is decoded from port E whenever it is needed. The ADC calls back
 * for a channel's code; a port E change, a touch or a release recomputes the pen line.
 */
#include "devices/touch_panel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vboard {

namespace {

// PE7..PE4 of each drive.
constexpr uint32_t kDriveX = 0x6, kDriveY = 0x9, kDriveStandby = 0xb;
constexpr int kMaxCode = 1023;

uint16_t clamp_code(long v) { return static_cast<uint16_t>(std::clamp<long>(v, 0, kMaxCode)); }

// The code of a point at `pos` on an axis of `pixels` whose ends give `first` and `last`.
uint16_t linear_code(int first, int last, int pos, int pixels) {
    // With the default edges 80 and 940, x = 160 of 320 gives 80 + 860 * 160 / 319 = 511.35, so
    // 511. Dividing by pixels - 1 puts `last` exactly on the last pixel.
    const double code = first + static_cast<double>(last - first) * pos / (pixels - 1);
    return clamp_code(std::lround(code));
}

}  // namespace

TouchPanel::TouchPanel(Ports &ports, Adc &adc) : ports_(ports) {
    adc.set_input([this](int channel) { return input(channel); });
    ports_.on_change([this](Ports::Port port) {
        if (port == Ports::E) update_pen();
    });
    update_pen();
}

void TouchPanel::set_settings(const Settings &settings) {
    // Checks come before the assignment, so a throw leaves the old settings in force.
    for (int code : {settings.left, settings.right, settings.top, settings.bottom}) {
        if (code < 0 || code > kMaxCode) {
            throw std::invalid_argument("touch panel: edge code " + std::to_string(code) + " is outside 0..1023");
        }
    }
    if (settings.noise < 0) throw std::invalid_argument("touch panel: noise must not be negative");
    settings_ = settings;
    // Xorshift would stay at 0 forever, so seed 0 becomes 1.
    noise_state_ = settings.seed != 0 ? settings.seed : 1;
}

uint16_t TouchPanel::x_code(int x) const { return linear_code(settings_.left, settings_.right, x, kWidth); }
uint16_t TouchPanel::y_code(int y) const { return linear_code(settings_.top, settings_.bottom, y, kHeight); }

void TouchPanel::touch(int x, int y) {
    touch_raw(x_code(x), y_code(y));
}

void TouchPanel::touch_raw(uint16_t vx, uint16_t vy) {
    if (vx > kMaxCode || vy > kMaxCode) throw std::out_of_range("touch panel: codes are 0..1023");
    vx_ = vx;
    vy_ = vy;
    // Moving a pen that is already down keeps read_; only a new pen-down clears it.
    if (!touched_) read_ = false;
    touched_ = true;
    update_pen();
}

void TouchPanel::release() {
    touched_ = false;
    update_pen();
}

TouchPanel::Drive TouchPanel::drive() const {
    uint32_t pins = 0;
    for (int pin = 4; pin <= 7; ++pin) {
        // One pin that is an input is enough to drive nothing.
        if (!ports_.is_output(Ports::E, pin)) return Drive::None;
        pins |= static_cast<uint32_t>(ports_.level(Ports::E, pin)) << (pin - 4);
    }
    switch (pins) {
        case kDriveX: return Drive::MeasureX;
        case kDriveY: return Drive::MeasureY;
        case kDriveStandby: return Drive::Standby;
        default: return Drive::None;
    }
}

uint16_t TouchPanel::input(int channel) {
    if (!touched_) return 0;
    const Drive d = drive();
    uint16_t code = 0;
    if (d == Drive::MeasureX && channel == kXChannel) {
        code = vx_;
    } else if (d == Drive::MeasureY && channel == kYChannel) {
        code = vy_;
    } else {
        return 0;
    }
    // Reached only when the drive feeds this channel, so sampling the other input does not count
    // as a read.
    read_ = true;
    if (settings_.noise == 0) return code;
    // xorshift32: the same seed gives the same noise on every run.
    noise_state_ ^= noise_state_ << 13;
    noise_state_ ^= noise_state_ >> 17;
    noise_state_ ^= noise_state_ << 5;
    // Noise 3 gives span 7: remainders 0..6, less 3, are offsets -3..3.
    const long span = 2L * settings_.noise + 1;
    return clamp_code(static_cast<long>(code) + static_cast<long>(noise_state_ % span) - settings_.noise);
}

void TouchPanel::update_pen() { ports_.drive(Ports::G, kPenPin, !(touched_ && drive() == Drive::Standby)); }

void TouchPanel::state(StateIo &io) {
    io.mark("touch panel");
    io(touched_);
    io(read_); io(vx_); io(vy_); io(noise_state_);
}

}  // namespace vboard
