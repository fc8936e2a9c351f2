// The kuvo-play window (SDL2): draws what the board shows (LCD, seven-segment
// digit, LEDs, keypad) and turns the user's mouse and keyboard into what the
// board's input devices see: keys held (keyboard rows 1234 / qwer / asdf /
// zxcv or a click on the keypad, each as long as it is held) and the pen on
// the touch panel (the left button held on the LCD).
#pragma once

#include "apps/play_layout.h"
#include "devices/lcd.h"

#include <SDL.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace play {

// Pen position in LCD screen coordinates.
struct Pen {
    int x, y;
    bool operator==(const Pen &) const = default;
};

// What the window shows besides the LCD picture.
struct View {
    uint8_t segs = 0xff;  // the latch byte: a segment lit while its bit is 0
    bool led_left = false, led_right = false;
    // How long each key has been held, as a fraction of a long press (0: up).
    std::array<double, Layout::kKeys> hold{};
    std::array<std::string, Layout::kStatusLines> status;
};

class Window {
public:
    // Opens the window; throws std::runtime_error with SDL's reason.
    Window(const Layout &layout, const std::string &title);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Takes every pending event. Returns false once the user asked to quit.
    bool poll();
    // Takes the window off the screen at once (the rest of the shutdown follows).
    void hide();
    // Held now, or pressed and let go of since the poll before.
    bool key_down(int key) const;
    // Where the pen is, or where it went down since the poll before.
    std::optional<Pen> pen() const { return pen_ ? pen_ : tapped_pen_; }
    // How many times F2 (a mark of a recorded session), F5 (save the machine)
    // and F9 (restore it) were pressed so far.
    int marks() const { return marks_; }
    int saves() const { return saves_; }
    int restores() const { return restores_; }

    void draw(const std::optional<vboard::LcdFrame> &frame, const View &view);
    // Draws and writes the whole window as a PNG, whole or not at all; throws
    // naming the file.
    void save_png(const std::filesystem::path &path, const std::optional<vboard::LcdFrame> &frame, const View &view);

private:
    struct Sdl;  // SDL resources, released in reverse order

    void render(const std::optional<vboard::LcdFrame> &frame, const View &view);
    void draw_lcd(const std::optional<vboard::LcdFrame> &frame);
    void draw_digit(uint8_t segs);
    void draw_led(const Rect &r, bool lit, const char *caption);
    void draw_key(int key, bool down, double hold);
    void draw_text(std::string_view text, int x, int y, int scale, SDL_Color colour);
    void fill(const Rect &r, SDL_Color colour);
    void release_all();
    void mouse_moved(int x, int y);

    Layout layout_;
    std::unique_ptr<Sdl> sdl_;
    std::array<bool, Layout::kKeys> keyboard_{};
    std::optional<int> clicked_key_;
    std::optional<Pen> pen_;
    // What went down during the last poll, so that a quick tap is not missed.
    std::array<bool, Layout::kKeys> tapped_{};
    std::optional<Pen> tapped_pen_;
    bool quit_ = false;
    int marks_ = 0, saves_ = 0, restores_ = 0;
};

// The key that keyboard scancode stands for, if any.
std::optional<int> key_of_scancode(SDL_Scancode code);

}  // namespace play
