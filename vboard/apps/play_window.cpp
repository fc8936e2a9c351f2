/*
 * Shows the board in an SDL window and turns keyboard and mouse events into key and pen state.
 * poll() drains the event queue into that state, and key_down() merges its sources into one answer
 * per key. Drawing goes the other way: draw() and save_png() both have render() paint the whole
 * picture from an LCD frame and a View, then present it. Positions come from the Layout in window
 * pixels, and the pen is converted back to LCD pixels. Taps last only until the next poll(), so
 * they must be read between two calls.
 */
#include "apps/play_window.h"

#include "run/digit_segments.h"
#include "font8x16.h"
#include "run/screenshot.h"

#include <algorithm>
#include <stdexcept>

namespace play {

namespace {

// The index is the board's key number, four to a row, so Q is key 4 and V is key 15. Scancodes
// name physical positions, which keeps the block square on any keyboard layout. kKeyCaptions must
// stay in the same order.
constexpr std::array<SDL_Scancode, Layout::kKeys> kScancodes = {
    SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_Q, SDL_SCANCODE_W,
    SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F,
    SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V,
};
constexpr std::string_view kKeyCaptions = "1234QWERASDFZXCV";

constexpr int kFontColumns = 16, kFontRows = 16;

constexpr SDL_Color kBackground{34, 36, 42, 255};
constexpr SDL_Color kBezel{14, 15, 18, 255};
constexpr SDL_Color kText{206, 210, 220, 255};
constexpr SDL_Color kDimText{140, 146, 160, 255};
constexpr SDL_Color kKeyUp{62, 66, 78, 255};
constexpr SDL_Color kKeyEdge{98, 104, 120, 255};
constexpr SDL_Color kKeyDown{214, 132, 44, 255};
constexpr SDL_Color kHoldShort{250, 214, 96, 255};
constexpr SDL_Color kHoldLong{96, 226, 120, 255};
constexpr SDL_Color kSegmentLit{255, 52, 36, 255};
constexpr SDL_Color kSegmentDark{60, 24, 24, 255};
constexpr SDL_Color kLedLit{110, 255, 110, 255};
constexpr SDL_Color kLedDark{34, 66, 38, 255};

// Call this straight after the failure: SDL keeps one current error text, and a later SDL call may
// replace it.
std::runtime_error sdl_error(const std::string &what) { return std::runtime_error(what + ": " + SDL_GetError()); }

}  // namespace

// The position in kScancodes is the answer: E is found at index 6, so it is key 6. Other scancodes
// give nullopt.
std::optional<int> key_of_scancode(SDL_Scancode code) {
    const auto at = std::find(kScancodes.begin(), kScancodes.end(), code);
    if (at == kScancodes.end()) return std::nullopt;
    return static_cast<int>(at - kScancodes.begin());
}

struct Window::Sdl {
    struct Deleter {
        void operator()(SDL_Window *w) const { SDL_DestroyWindow(w); }
        void operator()(SDL_Renderer *r) const { SDL_DestroyRenderer(r); }
        void operator()(SDL_Texture *t) const { SDL_DestroyTexture(t); }
    };
    // Members are destroyed in reverse order, so the textures go before the renderer and the
    // renderer before the window. Destroying a renderer frees its textures, so another order would
    // free them twice.
    std::unique_ptr<SDL_Window, Deleter> window;
    std::unique_ptr<SDL_Renderer, Deleter> renderer;
    std::unique_ptr<SDL_Texture, Deleter> lcd;
    std::unique_ptr<SDL_Texture, Deleter> font;
    // Kept between frames so that drawing the LCD does not allocate 76800 pixels each time.
    std::vector<uint32_t> lcd_pixels = std::vector<uint32_t>(static_cast<size_t>(Layout::kLcdWidth) * Layout::kLcdHeight);
};

Window::Window(const Layout &layout, const std::string &title) : layout_(layout), sdl_(std::make_unique<Sdl>()) {
    // Textures take their scaling mode from this hint when they are created, so it must be set
    // before them. "0" is nearest-pixel, which keeps enlarged LCD pixels and glyphs sharp.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    sdl_->window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, layout.width,
                                        layout.height, 0));
    if (!sdl_->window) throw sdl_error("cannot open the window");
    sdl_->renderer.reset(SDL_CreateRenderer(sdl_->window.get(), -1, SDL_RENDERER_ACCELERATED));
    // Without a usable accelerated driver the window still works through the software renderer.
    if (!sdl_->renderer) sdl_->renderer.reset(SDL_CreateRenderer(sdl_->window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!sdl_->renderer) throw sdl_error("cannot draw into the window");
    SDL_Renderer *r = sdl_->renderer.get();
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);

    sdl_->lcd.reset(SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, Layout::kLcdWidth,
                                      Layout::kLcdHeight));
    if (!sdl_->lcd) throw sdl_error("cannot make the LCD texture");

    // The firmware's own 8 x 16 font, white on transparent, 16 x 16 glyphs.
    constexpr int fw = kFontColumns * Layout::kGlyphWidth, fh = kFontRows * Layout::kGlyphHeight;
    // Clear pixels are white too; only alpha differs. draw_text() can then tint the glyphs by
    // multiplying with its colour.
    std::vector<uint32_t> glyphs(static_cast<size_t>(fw) * fh, 0x00ffffffu);
    for (int c = 0; c < kFontColumns * kFontRows; ++c) {
        for (int row = 0; row < Layout::kGlyphHeight; ++row) {
            // Each glyph is 16 bytes, one per row, with the high bit leftmost. Character 65 starts
            // at byte 1040 and lands in column 1, row 4 of the sheet, at pixel (8, 64).
            const uint8_t bits = font[c * Layout::kGlyphHeight + row];
            for (int col = 0; col < Layout::kGlyphWidth; ++col) {
                if ((bits & (0x80u >> col)) == 0) continue;
                const int x = (c % kFontColumns) * Layout::kGlyphWidth + col;
                const int y = (c / kFontColumns) * Layout::kGlyphHeight + row;
                glyphs[static_cast<size_t>(y) * fw + static_cast<size_t>(x)] = 0xffffffffu;
            }
        }
    }
    sdl_->font.reset(SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, fw, fh));
    if (!sdl_->font) throw sdl_error("cannot make the font texture");
    // The pitch is in bytes: 128 pixels of 4 bytes make 512.
    SDL_UpdateTexture(sdl_->font.get(), nullptr, glyphs.data(), fw * 4);
    // Without blending, the clear part of each glyph would paint over what lies behind the text.
    SDL_SetTextureBlendMode(sdl_->font.get(), SDL_BLENDMODE_BLEND);
}

// Defaulted here, after Sdl is defined, because deleting it through the unique_ptr needs the
// complete type.
Window::~Window() = default;

// A key counts as down if it is held on the keyboard, was pressed since the last poll() began, or
// is under the mouse button. The key must be 0 to 15; it is used as an index unchecked.
bool Window::key_down(int key) const {
    const auto k = static_cast<size_t>(key);
    return keyboard_[k] || tapped_[k] || clicked_key_ == key;
}

// Taps are dropped along with held keys, so a press taken earlier in the same poll() is lost as
// well.
void Window::release_all() {
    keyboard_.fill(false);
    clicked_key_.reset();
    pen_.reset();
    tapped_.fill(false);
    tapped_pen_.reset();
    SDL_CaptureMouse(SDL_FALSE);
}

// Converts window pixels to LCD pixels. At scale 2 the LCD starts at x 16, so x 100 becomes 42.
// Clamping keeps a pen dragged off the LCD at its edge: x 700 gives 342, held to 319.
void Window::mouse_moved(int x, int y) {
    const Rect &lcd = layout_.lcd;
    pen_ = Pen{std::clamp((x - lcd.x) / layout_.scale, 0, Layout::kLcdWidth - 1),
               std::clamp((y - lcd.y) / layout_.scale, 0, Layout::kLcdHeight - 1)};
}

void Window::hide() {
    SDL_HideWindow(sdl_->window.get());
    // Lets SDL process window events now, so the hide need not wait for another poll().
    SDL_PumpEvents();
}

bool Window::poll() {
    // Taps cover one call only; clearing them here starts the new round.
    tapped_.fill(false);
    tapped_pen_.reset();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: quit_ = true; break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (e.key.repeat) break;  // the key is held: nothing new
                if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
                    quit_ = true;
                    break;
                }
                // Presses are counted, not flagged, so two within one poll() both show. The
                // release is swallowed here as well.
                if (int *count = e.key.keysym.scancode == SDL_SCANCODE_F2   ? &marks_
                                 : e.key.keysym.scancode == SDL_SCANCODE_F5 ? &saves_
                                 : e.key.keysym.scancode == SDL_SCANCODE_F9 ? &restores_
                                                                            : nullptr) {
                    if (e.type == SDL_KEYDOWN) ++*count;
                    break;
                }
                if (auto k = key_of_scancode(e.key.keysym.scancode)) {
                    const bool down = e.type == SDL_KEYDOWN;
                    // keyboard_ follows the key while tapped_ remembers the press. If down and up
                    // arrive in one poll(), keyboard_ ends false but tapped_ stays true, so
                    // key_down() still reports the key.
                    keyboard_[static_cast<size_t>(*k)] = down;
                    if (down) tapped_[static_cast<size_t>(*k)] = true;
                }
                break;
            }
            case SDL_MOUSEBUTTONDOWN: {
                if (e.button.button != SDL_BUTTON_LEFT) break;
                for (int k = 0; k < Layout::kKeys; ++k) {
                    if (!layout_.keys[static_cast<size_t>(k)].contains(e.button.x, e.button.y)) continue;
                    clicked_key_ = k;
                    tapped_[static_cast<size_t>(k)] = true;
                }
                if (layout_.lcd.contains(e.button.x, e.button.y)) {
                    mouse_moved(e.button.x, e.button.y);
                    // Copies the point of the press, so a quick click survives the release that
                    // resets pen_ in the same poll(), and later motion does not shift it.
                    tapped_pen_ = pen_;
                }
                // Keep the button's release even if it happens outside the window.
                if (clicked_key_ || pen_) SDL_CaptureMouse(SDL_TRUE);
                break;
            }
            case SDL_MOUSEMOTION:
                // Only a press that began on the LCD sets pen_, so a drag started elsewhere never
                // becomes a pen stroke by crossing it.
                if (pen_) mouse_moved(e.motion.x, e.motion.y);
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button != SDL_BUTTON_LEFT) break;
                // The release ends both, wherever the pointer is by then; a clicked key does not
                // need the pointer still on it.
                clicked_key_.reset();
                pen_.reset();
                SDL_CaptureMouse(SDL_FALSE);
                break;
            case SDL_WINDOWEVENT:
                // Keys let go of while another window has the focus never come back up.
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_all();
                break;
            default: break;
        }
    }
    // quit_ is not cleared by later events, so once the user has quit every further call returns
    // false as well.
    return !quit_;
}

void Window::fill(const Rect &r, SDL_Color c) {
    SDL_SetRenderDrawColor(sdl_->renderer.get(), c.r, c.g, c.b, c.a);
    const SDL_Rect rect{r.x, r.y, r.w, r.h};
    SDL_RenderFillRect(sdl_->renderer.get(), &rect);
}

void Window::draw_text(std::string_view text, int x, int y, int scale, SDL_Color c) {
    SDL_Texture *f = sdl_->font.get();
    // The tint stays on the shared font texture, so every call sets its own.
    SDL_SetTextureColorMod(f, c.r, c.g, c.b);
    // Going through unsigned char keeps bytes above 127 from becoming negative sheet positions.
    // Text runs on one line without wrapping, so callers must see that it fits.
    for (unsigned char ch : text) {
        const SDL_Rect src{(ch % kFontColumns) * Layout::kGlyphWidth, (ch / kFontColumns) * Layout::kGlyphHeight,
                           Layout::kGlyphWidth, Layout::kGlyphHeight};
        const SDL_Rect dst{x, y, Layout::kGlyphWidth * scale, Layout::kGlyphHeight * scale};
        SDL_RenderCopy(sdl_->renderer.get(), f, &src, &dst);
        x += Layout::kGlyphWidth * scale;
    }
}

void Window::draw_lcd(const std::optional<vboard::LcdFrame> &frame) {
    const Rect &r = layout_.lcd;
    const int b = 2 * layout_.scale;
    // The bezel reaches two LCD pixels beyond the picture on each side; the LCD copy then covers
    // its middle.
    fill(Rect{r.x - b, r.y - b, r.w + 2 * b, r.h + 2 * b}, kBezel);
    auto &px = sdl_->lcd_pixels;
    if (frame) {
        for (size_t i = 0; i < px.size(); ++i) {
            // One grey value fills red, green and blue under full alpha: 0x80 becomes 0xff808080.
            // It is held in 32 bits so the shifts have room.
            const uint32_t g = vboard::grey_of_level(frame->levels[i]);
            px[i] = 0xff000000u | g << 16 | g << 8 | g;
        }
    } else {
        // With no frame the whole panel takes the switched-off colour, which also overwrites the
        // previous picture left in the buffer.
        const auto &off = vboard::kPanelOffRgb;
        std::fill(px.begin(), px.end(), 0xff000000u | uint32_t{off[0]} << 16 | uint32_t{off[1]} << 8 | off[2]);
    }
    SDL_UpdateTexture(sdl_->lcd.get(), nullptr, px.data(), Layout::kLcdWidth * 4);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_RenderCopy(sdl_->renderer.get(), sdl_->lcd.get(), nullptr, &dst);
}

void Window::draw_digit(uint8_t segs) {
    const Rect &r = layout_.digit;
    const int s = layout_.scale;
    fill(r, kBezel);
    const int w = 24 * s, h = 52 * s, t = 5 * s, gap = s > 1 ? s / 2 : 1;
    // Moving the digit up leaves room for its caption. At scale 2 it spans rows 20 to 124 of the
    // 160-pixel box, and the caption starts at row 142.
    const int x0 = r.x + (r.w - w) / 2 - 3 * s, y0 = r.y + (r.h - h) / 2 - 4 * s;
    for (const auto &[bit, b] : vboard::digit_segments(x0, y0, w, h, t, gap, 3 * s)) {
        // Segments are active low: a clear bit lights one, so 0xff shows a dark digit.
        fill(Rect{b.x, b.y, b.w, b.h}, (segs & bit) == 0 ? kSegmentLit : kSegmentDark);
    }
    const int ts = layout_.text_scale;
    const std::string_view caption = "DIGIT";
    draw_text(caption, r.x + (r.w - static_cast<int>(caption.size()) * Layout::kGlyphWidth * ts) / 2,
              r.y + r.h - (Layout::kGlyphHeight + 2) * ts, ts, kDimText);
}

void Window::draw_led(const Rect &r, bool lit, const char *caption) {
    SDL_Renderer *ren = sdl_->renderer.get();
    const SDL_Color c = lit ? kLedLit : kLedDark;
    SDL_SetRenderDrawColor(ren, c.r, c.g, c.b, c.a);
    const int radius = r.w / 2, cx = r.x + radius, cy = r.y + radius;
    // Draws a filled disc as horizontal lines, each as wide as the circle allows at that height.
    // At scale 2 the radius is 14: the middle line reaches 14 pixels each way, and ten rows off it
    // reaches 9, since 81 fits in 196 - 100 and 100 does not.
    for (int dy = -radius; dy <= radius; ++dy) {
        int dx = 0;
        while ((dx + 1) * (dx + 1) + dy * dy <= radius * radius) ++dx;
        SDL_RenderDrawLine(ren, cx - dx, cy + dy, cx + dx, cy + dy);
    }
    const int ts = layout_.text_scale;
    const int len = static_cast<int>(std::string_view(caption).size());
    draw_text(caption, cx - len * Layout::kGlyphWidth * ts / 2, r.y + r.h + 4 * layout_.scale, ts, kDimText);
}

// Paints the key as an edge-coloured square with a smaller face on top, then its number, its
// keyboard letter and the hold bar. hold is a fraction of the long press; zero or less draws no
// bar.
void Window::draw_key(int key, bool down, double hold) {
    const Rect &r = layout_.keys[static_cast<size_t>(key)];
    const int s = layout_.scale, ts = layout_.text_scale;
    fill(r, kKeyEdge);
    fill(Rect{r.x + s, r.y + s, r.w - 2 * s, r.h - 2 * s}, down ? kKeyDown : kKeyUp);
    const std::string label = std::to_string(key);
    const int lw = static_cast<int>(label.size()) * Layout::kGlyphWidth * s;
    draw_text(label, r.x + (r.w - lw) / 2, r.y + (r.h - Layout::kGlyphHeight * s) / 2 + 2 * s, s, kText);
    draw_text(kKeyCaptions.substr(static_cast<size_t>(key), 1), r.x + 3 * s, r.y + 2 * s, ts, down ? kText : kDimText);
    if (hold > 0) {
        const int bar = 3 * s;
        // Capped at the key's inner width. At scale 2 that is 68 pixels, so a hold of 0.5 gives
        // 34, and from 1.0 on the bar stays full and changes colour.
        const int w = static_cast<int>((r.w - 2 * s) * std::min(hold, 1.0));
        fill(Rect{r.x + s, r.y + r.h - s - bar, w, bar}, hold >= 1.0 ? kHoldLong : kHoldShort);
    }
}

// Repaints everything without presenting it, since SDL does not promise that the back buffer keeps
// its contents after a present. The caller must present.
void Window::render(const std::optional<vboard::LcdFrame> &frame, const View &view) {
    SDL_Renderer *r = sdl_->renderer.get();
    SDL_SetRenderDrawColor(r, kBackground.r, kBackground.g, kBackground.b, kBackground.a);
    SDL_RenderClear(r);
    draw_lcd(frame);
    draw_digit(view.segs);
    const Rect &t = layout_.title;
    draw_text("KUVO", t.x, t.y + 2 * layout_.scale, layout_.scale, kText);
    constexpr std::string_view kSubtitle = "virtual S3CEV40";
    // The 15 characters need 120 pixels at text scale 1. Scale 1 offers 108, so the subtitle is
    // left out; scale 2 offers 216 and it appears.
    if (static_cast<int>(kSubtitle.size()) * Layout::kGlyphWidth * layout_.text_scale <= t.w) {
        draw_text(kSubtitle, t.x, t.y + 2 * layout_.scale + Layout::kGlyphHeight * layout_.scale + layout_.scale,
                  layout_.text_scale, kDimText);
    }
    draw_led(layout_.leds[0], view.led_left, "L");
    draw_led(layout_.leds[1], view.led_right, "R");
    // key_down() includes taps, so even a press too short to be held at drawing time lights its
    // key until the next poll().
    for (int k = 0; k < Layout::kKeys; ++k) draw_key(k, key_down(k), view.hold[static_cast<size_t>(k)]);
    const int line = layout_.status_line_height();
    // The layout reserves height for four lines, so view.status should hold no more than that.
    for (size_t i = 0; i < view.status.size(); ++i) {
        draw_text(view.status[i], layout_.status.x, layout_.status.y + static_cast<int>(i) * line, layout_.text_scale,
                  i == 0 ? kText : kDimText);
    }
}

void Window::draw(const std::optional<vboard::LcdFrame> &frame, const View &view) {
    render(frame, view);
    SDL_RenderPresent(sdl_->renderer.get());
}

void Window::save_png(const std::filesystem::path &path, const std::optional<vboard::LcdFrame> &frame, const View &view) {
    render(frame, view);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sdl_->renderer.get(), &w, &h);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    // Reading must come before the present, after which the back buffer is undefined. Rows are
    // packed at 3 bytes per pixel with no padding, matching the size of rgb. A failure throws
    // before any file is written.
    if (SDL_RenderReadPixels(sdl_->renderer.get(), nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) != 0) {
        throw sdl_error("cannot read the window back for " + path.string());
    }
    SDL_RenderPresent(sdl_->renderer.get());
    vboard::write_png(path, w, h, rgb);
}

}  // namespace play
