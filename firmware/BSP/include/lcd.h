// LCD: the S3C44B0X LCD controller driving the board's 320 x 240 panel in 16
// grey levels from one frame buffer, and everything that draws into it: pixels,
// lines, boxes, text in the 8 x 16 font and the wallpaper loader.
//
// Frame buffer: row y at byte y x 160, pixel (x, y) in byte y x 160 + x / 2,
// even x in the high nibble. A colour is a grey level 0..15, 0 white, 15 black.
// Coordinates are not clipped (x >= 320 lands on the next row); a pixel past
// the last byte is dropped when drawn and reads WHITE.
#pragma once

#include "common_types.h"

#define LCD_WIDTH 320   // pixels per row
#define LCD_HEIGHT 240  // rows
#define LCD_BUFFER_SIZE (LCD_WIDTH * LCD_HEIGHT / 2)  // bytes, 4 bits a pixel

#define BLACK 0xf
#define WHITE 0x0
#define LIGHTGRAY 0x5
#define DARKGRAY 0xa

void lcd_init(void);
void lcd_on(void);
void lcd_off(void);
uint8 lcd_status(void);

void lcd_clear(void);
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
uint8 lcd_getpixel(uint16 x, uint16 y);

// Ends inclusive; the thickness grows downward (hline), rightward (vline) and
// inward (box).
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

// Text: whole cells (ink in `color`, the rest WHITE), 8 x 16 pixels a character,
// 16 x 32 in the _x2 forms; (x, y) is the top-left pixel of the first cell.
void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

// The largest BMP file image the wallpaper loader reads: the loader's
// wallpaper region of SDRAM, 0x0c210000 up to the sounds at 0x0c400000.
#define LCD_WALLPAPER_MAX_BYTES 0x1f0000

// Copies a 320 x 240, 4-bit, uncompressed BMP file image into the frame buffer
// (bottom-up rows, every pixel index n shown at grey level 15 - n). Anything
// else leaves the frame buffer as it was, and so does a header whose pixel
// data would not lie inside the file it describes, or whose file is larger
// than LCD_WALLPAPER_MAX_BYTES: nothing is read beyond what the loader filled.
void lcd_putWallpaper(const uint8 *bmp);
