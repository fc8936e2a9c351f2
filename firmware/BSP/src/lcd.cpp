// LCD controller set-up, frame buffer, drawing primitives, text and wallpaper.
//
// The controller fetches the buffer by its own DMA for as long as ENVID is on,
// so whatever is written here shows from the next panel refresh on. With BSWP
// set it shows the bytes of each word in address order, high nibble first:
// exactly the layout of the buffer on this little-endian core.
//
// Nothing here keeps state between calls besides `state` and the buffer, so the
// main loop and an interrupt handler may both draw: numbers are formatted in a
// buffer on the caller's stack. A pixel write is a read-modify-write of its
// byte; callers that draw from two contexts keep them apart themselves.
//
// Speed: the drawing loops run from the on-chip SRAM (FAST_CODE), and where
// a line, a character or a picture lies wholly on the screen they write
// whole bytes (two pixels) and, where aligned, whole words of the buffer;
// anywhere else they go pixel by pixel by the one pixel rule. Both ways
// leave the same pixels.
#include "lcd.h"

#include "font8x16.h"
#include "number_text.h"
#include "power.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 ROW_BYTES = LCD_WIDTH / 2;
constexpr uint32 GLYPH_ROWS = 16;
constexpr uint32 GLYPH_COLS = 8;

// LCDCON1: CLKVAL 28 (VCLK = MCLK / 56), WLH and WDLY shortest, MMODE 0,
// DISMODE 01 (4-bit single scan), no signal inverted, ENVID 0.
constexpr uint32 ENVID = 1u << 0;
constexpr uint32 LCDCON1_SETUP = (28u << 12) | (1u << 5);
// LCDCON2: LINEBLANK 0, HOZVAL = pixels / 4 data lines - 1, LINEVAL = rows - 1.
constexpr uint32 LCDCON2_SETUP = ((LCD_WIDTH / 4 - 1) << 10) | (LCD_HEIGHT - 1);
// LCDSADDR1: MODESEL 10 (16 grey levels); LCDSADDR2: BSWP on, MVAL 0.
constexpr uint32 MODESEL_16_GREY = 2u << 27;
constexpr uint32 BSWP = 1u << 29;
constexpr uint32 BANK_SPAN = 1u << 22;  // the DMA address counter is A[21:1] within a bank
// LCDSADDR3: PAGEWIDTH one row in half-words, OFFSIZE 0.
constexpr uint32 LCDSADDR3_SETUP = ROW_BYTES / 2;
static_assert(LCDCON1_SETUP == 0x0001c020 && LCDCON2_SETUP == 0x00013cef && LCDSADDR3_SETUP == 0x50);

uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((section(".lcdbuffer"), aligned(16)));

uint8 state = OFF;

// A word of the buffer or of a picture, which are arrays of bytes.
typedef uint32 word32 __attribute__((may_alias));

uint32 buffer_address() { return static_cast<uint32>(reinterpret_cast<uintptr_t>(lcd_buffer)); }

// Where a pixel's level lies in its byte: the even pixel of the pair in the
// high nibble (shown first with BSWP on).
constexpr uint32 EVEN_SHIFT = 4;
constexpr uint32 ODD_SHIFT = 0;
constexpr uint32 shift_of(int32 x) { return (x & 1) != 0 ? ODD_SHIFT : EVEN_SHIFT; }
// A byte of two pixels, the even one `even`.
constexpr uint32 pair(uint32 even, uint32 odd) { return (even << EVEN_SHIFT) | (odd << ODD_SHIFT); }

// The pixel rule. Coordinates are signed so that a box ring turned inside out
// stays off the buffer instead of wrapping round; a pixel outside the buffer
// is dropped, one with x >= 320 lands on the next row.
FAST_CODE void put_pixel(int32 x, int32 y, uint8 c) {
    if (x < 0 || y < 0) return;
    const uint32 i = static_cast<uint32>(x) / 2 + static_cast<uint32>(y) * ROW_BYTES;
    if (i >= LCD_BUFFER_SIZE) return;
    const uint32 shift = shift_of(x);
    lcd_buffer[i] = static_cast<uint8>((lcd_buffer[i] & ~(0xFu << shift)) | (static_cast<uint32>(c) << shift));
}

// Whether [x0, x1] x [y0, y1] (x0 <= x1, y0 <= y1) lies on the screen.
constexpr bool on_screen(int32 x0, int32 x1, int32 y0, int32 y1) {
    return x0 >= 0 && y0 >= 0 && x1 < static_cast<int32>(LCD_WIDTH) && y1 < static_cast<int32>(LCD_HEIGHT);
}

FAST_CODE void hline(int32 xleft, int32 xright, int32 y, uint8 color) {
    if (xleft > xright) return;
    if (!on_screen(xleft, xright, y, y)) {
        for (int32 x = xleft; x <= xright; ++x) put_pixel(x, y, color);
        return;
    }
    int32 x = xleft;
    if ((x & 1) != 0) put_pixel(x++, y, color);
    uint8 *p = &lcd_buffer[static_cast<uint32>(x) / 2 + static_cast<uint32>(y) * ROW_BYTES];
    const auto both = static_cast<uint8>(pair(color, color));
    for (; x + 1 <= xright; x += 2) *p++ = both;
    if (x == xright) put_pixel(x, y, color);
}

FAST_CODE void vline(int32 yup, int32 ydown, int32 x, uint8 color) {
    if (yup > ydown) return;
    if (!on_screen(x, x, yup, ydown)) {
        for (int32 y = yup; y <= ydown; ++y) put_pixel(x, y, color);
        return;
    }
    const uint32 shift = shift_of(x);
    const uint32 keep = ~(0xFu << shift), ink = static_cast<uint32>(color) << shift;
    uint8 *p = &lcd_buffer[static_cast<uint32>(x) / 2 + static_cast<uint32>(yup) * ROW_BYTES];
    for (int32 y = yup; y <= ydown; ++y, p += ROW_BYTES) *p = static_cast<uint8>((*p & keep) | ink);
}

// One character cell, every font pixel drawn as a square of 2^scale pixels
// (scale 0 or 1).
FAST_CODE void put_glyph(uint16 x, uint16 y, uint8 color, char ch, uint32 scale) {
    const uint8 *glyph = &font[static_cast<uint8>(ch) * GLYPH_ROWS];
    const uint32 width = GLYPH_COLS << scale, height = GLYPH_ROWS << scale;
    if ((x & 1) != 0 || !on_screen(x, x + static_cast<int32>(width) - 1, y, y + static_cast<int32>(height) - 1)) {
        for (uint32 line = 0; line < height; ++line) {
            const uint32 bits = glyph[line >> scale];
            for (uint32 col = 0; col < width; ++col) {
                const bool ink = ((bits >> (7 - (col >> scale))) & 1u) != 0;
                put_pixel(x + static_cast<int32>(col), y + static_cast<int32>(line), ink ? color : WHITE);
            }
        }
        return;
    }
    // The bytes of four font pixels, by their bits (the leftmost the highest),
    // in the order they lie in the buffer: 2 bytes at scale 0, 4 at scale 1.
    uint32 bytes_of[16];
    for (uint32 bits = 0; bits < 16; ++bits) {
        const auto level = [&](uint32 bit) { return ((bits >> (3 - bit)) & 1u) != 0 ? color : WHITE; };
        bytes_of[bits] = scale == 0 ? pair(level(0), level(1)) | (pair(level(2), level(3)) << 8)
                                    : pair(level(0), level(0)) | (pair(level(1), level(1)) << 8) |
                                          (pair(level(2), level(2)) << 16) | (pair(level(3), level(3)) << 24);
    }
    const uint32 half = scale == 0 ? 16 : 0;  // scale 0: both halves in one word
    uint8 *row = &lcd_buffer[x / 2u + y * ROW_BYTES];
    const bool aligned = (x % 8) == 0;
    for (uint32 line = 0; line < height; ++line, row += ROW_BYTES) {
        const uint32 bits = glyph[line >> scale];
        const uint32 left = bytes_of[bits >> 4], right = bytes_of[bits & 15];
        if (aligned) {
            auto *w = reinterpret_cast<word32 *>(row);
            if (scale == 0) {
                w[0] = left | (right << half);
            } else {
                w[0] = left;
                w[1] = right;
            }
        } else {
            const uint32 n = width / 4;  // bytes for each half
            for (uint32 k = 0; k < n; ++k) {
                row[k] = static_cast<uint8>(left >> (8 * k));
                row[n + k] = static_cast<uint8>(right >> (8 * k));
            }
        }
    }
}

FAST_CODE void put_string(uint16 x, uint16 y, uint8 color, const char *s, uint32 scale) {
    for (; *s != '\0'; ++s) {
        put_glyph(x, y, color, *s, scale);
        x = static_cast<uint16>(x + (GLYPH_COLS << scale));
    }
}

using number_text::format_hex;
using number_text::format_int;
using number_text::HEX_CHARS;
using number_text::INT_CHARS;

// BMP headers are not aligned: fields are assembled byte by byte.
uint32 le16(const uint8 *p) { return p[0] | (static_cast<uint32>(p[1]) << 8); }
uint32 le32(const uint8 *p) { return le16(p) | (le16(p + 2) << 16); }

constexpr uint32 BMP_FILE_HEADER = 14;
constexpr uint32 BMP_INFO_HEADER = 40;  // the smallest header with these fields
constexpr uint32 BI_RGB = 0;

// A screen-sized 4-bit bottom-up BMP whose pixel bytes lie inside the file
// past its headers: the one layout the copy below understands. The header's
// file size is bounded by the region first, so that no field of a hostile
// header (an offset of 16 MB, a size of 4 GB) leads a read out of it.
bool is_wallpaper(const uint8 *bmp) {
    const uint32 file_size = le32(bmp + 2);
    const uint32 pixels = le32(bmp + 10);
    const uint32 info_size = le32(bmp + 14);
    return bmp[0] == 'B' && bmp[1] == 'M' && info_size >= BMP_INFO_HEADER && le32(bmp + 18) == LCD_WIDTH &&
           le32(bmp + 22) == LCD_HEIGHT && le16(bmp + 28) == 4 && le32(bmp + 30) == BI_RGB &&
           file_size <= LCD_WALLPAPER_MAX_BYTES && pixels >= BMP_FILE_HEADER && pixels - BMP_FILE_HEADER >= info_size &&
           pixels <= file_size && file_size - pixels >= LCD_BUFFER_SIZE;
}

}  // namespace

void lcd_init(void) {
    power_on(LCD);
    PCOND = 0xaaaa;  // PD0..PD7: VD0..VD3, VCLK, VLINE, VM, VFRAME
    PUPD = 0xff;     // no pull-ups on the LCD pins
    DITHMODE = 0x12210;
    // Dithering duty patterns (frame-rate control of the grey levels).
    DP1_2 = 0xa5a5;
    DP4_7 = 0x0ba5da65;
    DP3_5 = 0x000a5a5f;
    DP2_3 = 0x00000d6b;
    DP5_7 = 0x0eb7b5ed;
    DP3_4 = 0x00007dbe;
    DP4_5 = 0x0007ebdf;
    DP6_7 = 0x07fdfbfe;
    // Colour tables: unused in grey mode.
    REDLUT = 0;
    GREENLUT = 0;
    BLUELUT = 0;
    LCDCON2 = LCDCON2_SETUP;
    LCDCON3 = 0;  // self-refresh off
    const uint32 a = buffer_address();
    // LCDBANK = A[27:22], LCDBASEU = A[21:1] of the first byte.
    LCDSADDR1 = MODESEL_16_GREY | ((a >> 1) & 0x07ffffff);
    // LCDBASEL = A[21:1] one past the last byte.
    LCDSADDR2 = BSWP | (((a + LCD_BUFFER_SIZE) % BANK_SPAN) >> 1);
    LCDSADDR3 = LCDSADDR3_SETUP;
    LCDCON1 = LCDCON1_SETUP;
    lcd_off();
}

void lcd_on(void) {
    LCDCON1 = LCDCON1 | ENVID;
    state = ON;
}

void lcd_off(void) {
    LCDCON1 = LCDCON1 & ~ENVID;
    state = OFF;
}

uint8 lcd_status(void) { return state; }

FAST_CODE void lcd_clear(void) {
    auto *w = reinterpret_cast<word32 *>(lcd_buffer);
    for (uint32 i = 0; i < LCD_BUFFER_SIZE / 4; i += 8) {
        w[i] = 0;
        w[i + 1] = 0;
        w[i + 2] = 0;
        w[i + 3] = 0;
        w[i + 4] = 0;
        w[i + 5] = 0;
        w[i + 6] = 0;
        w[i + 7] = 0;
    }
}
static_assert(LCD_BUFFER_SIZE % 32 == 0);

void lcd_putpixel(uint16 x, uint16 y, uint8 c) { put_pixel(x, y, c); }

uint8 lcd_getpixel(uint16 x, uint16 y) {
    const uint32 i = x / 2 + y * ROW_BYTES;
    if (i >= LCD_BUFFER_SIZE) return WHITE;
    const uint8 b = lcd_buffer[i];
    return (x & 1) != 0 ? b & 0xF : (b >> 4) & 0xF;
}

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width) {
    for (uint32 k = 0; k < width; ++k) hline(xleft, xright, y + static_cast<int32>(k), color);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width) {
    for (uint32 k = 0; k < width; ++k) vline(yup, ydown, x + static_cast<int32>(k), color);
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width) {
    int32 left = xleft, up = yup, right = xright, down = ydown;
    for (uint32 k = 0; k < width; ++k) {
        hline(left, right, up, color);
        hline(left, right, down, color);
        vline(up, down, left, color);
        vline(up, down, right, color);
        ++left;
        --right;
        ++up;
        --down;
    }
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch) { put_glyph(x, y, color, ch, 0); }

void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s) { put_string(x, y, color, s, 0); }

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i) {
    char buf[INT_CHARS];
    put_string(x, y, color, format_int(buf, i), 0);
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i) {
    char buf[HEX_CHARS];
    put_string(x, y, color, format_hex(buf, i), 0);
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch) { put_glyph(x, y, color, ch, 1); }

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s) { put_string(x, y, color, s, 1); }

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i) {
    char buf[INT_CHARS];
    put_string(x, y, color, format_int(buf, i), 1);
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i) {
    char buf[HEX_CHARS];
    put_string(x, y, color, format_hex(buf, i), 1);
}

FAST_CODE void lcd_putWallpaper(const uint8 *bmp) {
    if (!is_wallpaper(bmp)) return;
    const uint8 *pixels = bmp + le32(bmp + 10);
    // Stored rows run bottom to top; both nibbles are inverted (index n -> level 15 - n).
    // A word at a time: the source's words as they lie, shifted into place
    // where the pixels do not start on a word.
    const uint32 offset = static_cast<uint32>(reinterpret_cast<uintptr_t>(pixels)) % 4;
    const uint32 low = 8 * offset, high = 32 - low;
    for (uint32 ySrc = 0; ySrc < LCD_HEIGHT; ++ySrc) {
        const uint32 yDst = LCD_HEIGHT - 1 - ySrc;
        const uint8 *src = pixels + ySrc * ROW_BYTES;
        auto *dst = reinterpret_cast<word32 *>(&lcd_buffer[yDst * ROW_BYTES]);
        const auto *a = reinterpret_cast<const word32 *>(src - offset);
        if (offset == 0) {
            for (uint32 k = 0; k < ROW_BYTES / 4; ++k) dst[k] = ~a[k];
            continue;
        }
        // The last word of the last row ends inside the word past it: its bytes
        // are read one by one, so that nothing past the picture is read.
        const uint32 words = ySrc + 1 < LCD_HEIGHT ? ROW_BYTES / 4 : ROW_BYTES / 4 - 1;
        uint32 next = a[0];
        for (uint32 k = 0; k < words; ++k) {
            const uint32 cur = next;
            next = a[k + 1];
            dst[k] = ~((cur >> low) | (next << high));
        }
        for (uint32 k = 4 * words; k < ROW_BYTES; ++k) {
            reinterpret_cast<uint8 *>(dst)[k] = static_cast<uint8>(~src[k]);
        }
    }
}
