// A board at 64 MHz (15625 IIS frames/s) with vectored interrupts on, that
// records every frame the IIS interface sends, for tests of the audio driver.
#pragma once

#include "media/audio_file.h"
#include "board_fixture.h"
#include "iis.h"
#include "s3c44b0x.h"
#include "system.h"

#include <vector>

class IisBoardTest : public BoardTest {
protected:
    IisBoardTest() {
        poke(WTCON.address, 0);  // the watchdog runs from reset: start-up stops it
        poke(PLLCON.address, 0x38021);
        poke(INTCON.address, 1);  // vectored, IRQ on, FIQ off
        board.iis.add_tx_tap([this](int16_t l, int16_t r, bool underrun) {
            if (underrun) {
                ++underruns;
            } else {
                sent.push_back({l, r});
            }
        });
    }

    // Frame k of a test sound: (base + k, -base - k).
    static std::vector<vboard::StereoFrame> frames_from(int base, int n) {
        std::vector<vboard::StereoFrame> v;
        for (int k = 0; k < n; ++k) v.push_back({static_cast<int16_t>(base + k), static_cast<int16_t>(-base - k)});
        return v;
    }
    // Lets n frame periods pass outside the firmware.
    void frames(int n) { board.clock.run_until(board.clock.now() + n * board.iis.frame_period()); }
    // Runs the firmware with IRQs enabled until the transfer's end clears the flag.
    void wait_end() {
        call(
            [] {
                SET_IRQFLAG(0);
                while (iis_status()) {
                    MEMBAR;
                }
            },
            vboard::millis(200));
    }
    uint8 status() {
        uint8 s = 9;
        call([&] { s = iis_status(); });
        return s;
    }

    std::vector<vboard::StereoFrame> sent;  // frames sent, underruns left out
    int underruns = 0;
};
