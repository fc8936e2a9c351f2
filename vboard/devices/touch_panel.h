// The board's resistive touch panel over the LCD: driven through PE7..PE4,
// read on ADC inputs AIN1 (X) and AIN0 (Y), pen line on PG2 (EINT2 when PG2
// is in its EINT function; Ports raises it on the edge that EXTINT selects).
// Not a bus device: it watches port E and feeds the ADC's inputs.
//
// Models: the drive that PE7..PE4 select while they are outputs (0110 X
// measurement, 1001 Y measurement, 1011 standby; anything else drives
// nothing); while touched, the X drive puts the touch's X voltage on AIN1
// and the Y drive its Y voltage on AIN0; in standby a touch pulls PG2 low.
// A touch at screen (x, y) gives codes on a linear panel whose codes at the
// screen's edges (x = 0 and 319, y = 0 and 239) are settings, with optional
// deterministic noise; the panel reaches past the screen, so a point off it
// continues the same line, and where that runs past 0..1023 the ADC reads the
// end of its range. A touch can also be given as raw codes.
// Model choices: an input that the current drive does not feed, or an
// untouched panel, reads 0 (the sense layer floats to ground); PG2 is high
// whenever the panel is not in standby or not touched.
// A touch counts as read once a conversion has sampled its X or Y voltage:
// a touch lifted unread is one the firmware never saw.
// Not modelled: contact resistance, pressure, settling of the lines after a
// drive change (the firmware waits 10 ms).
#pragma once

#include "machine/snapshot.h"

#include "devices/adc.h"
#include "devices/ports.h"

#include <cstdint>

namespace vboard {

class TouchPanel {
public:
    static constexpr int kPenPin = 2;  // PG2, EINT2
    static constexpr int kXChannel = 1, kYChannel = 0;
    static constexpr int kWidth = 320, kHeight = 240;
    enum class Drive { None, MeasureX, MeasureY, Standby };

    struct Settings {
        int left = 80;     // X code at x = 0
        int right = 940;   // X code at x = 319
        int top = 900;     // Y code at y = 0
        int bottom = 100;  // Y code at y = 239
        int noise = 0;     // each conversion off by up to +-noise codes
        uint32_t seed = 1;
    };

    TouchPanel(Ports &ports, Adc &adc);
    TouchPanel(const TouchPanel &) = delete;
    TouchPanel &operator=(const TouchPanel &) = delete;

    void set_settings(const Settings &settings);
    const Settings &settings() const { return settings_; }

    // Pen down at screen (x, y), which may lie off the screen (x < 0 left of it).
    void touch(int x, int y);
    // Pen down where the panel gives these X and Y codes (0..1023).
    void touch_raw(uint16_t vx, uint16_t vy);
    void release();
    bool touched() const { return touched_; }
    // Whether a conversion has sampled the touch since the pen went down.
    bool read_since_touched() const { return read_; }

    Drive drive() const;
    // The code the panel puts on ADC input `channel` now.
    uint16_t input(int channel);
    // The noiseless codes of screen point (x, y).
    uint16_t x_code(int x) const;
    uint16_t y_code(int y) const;

    // Saves or restores everything it holds (StateIo).
    void state(StateIo &io);

private:
    void update_pen();

    Ports &ports_;
    Settings settings_;
    bool touched_ = false;
    bool read_ = false;
    uint16_t vx_ = 0, vy_ = 0;
    uint32_t noise_state_ = 1;
};

}  // namespace vboard
