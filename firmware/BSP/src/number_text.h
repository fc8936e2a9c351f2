// Decimal and hexadecimal text of numbers, built backwards from the end of a
// caller's buffer (the LCD and the console print the same conversions).
#pragma once

#include "common_types.h"

namespace number_text {

constexpr uint32 INT_CHARS = 12;  // "-2147483648" and the NUL
constexpr uint32 HEX_CHARS = 9;   // "ffffffff" and the NUL

// Signed decimal; i is never negated, so the most negative value prints whole.
inline const char *format_int(char (&buf)[INT_CHARS], int32 i) {
    char *p = &buf[INT_CHARS - 1];
    *p = '\0';
    if (i >= 0) {
        do {
            *--p = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        do {
            *--p = static_cast<char>('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    return p;
}

// Lower-case hexadecimal, no prefix, no leading zeros.
inline const char *format_hex(char (&buf)[HEX_CHARS], uint32 i) {
    char *p = &buf[HEX_CHARS - 1];
    *p = '\0';
    do {
        const uint32 d = i & 0xF;
        *--p = static_cast<char>(d <= 9 ? '0' + d : 'a' + d - 10);
        i >>= 4;
    } while (i != 0);
    return p;
}

}  // namespace number_text
