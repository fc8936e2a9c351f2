// UART 0: the serial console. Polled, 8 data bits, no parity, 1 stop bit, at
// UART0_BAUD_RATE; blocking I/O of bytes, strings, numbers and lines.
#pragma once

#include "common_types.h"

void uart0_init(void);

void uart0_putchar(char ch);
char uart0_getchar(void);

void uart0_puts(const char *s);
void uart0_putint(int32 i);   // signed decimal
void uart0_puthex(uint32 i);  // lower-case hexadecimal, no prefix, no leading zeros

// Receives one line into s, a buffer of `size` bytes: the bytes up to the line
// feed (not stored), at most size - 1 of them, then a NUL. The rest of a longer
// line is read and dropped. Bytes are stored as received, nothing is echoed.
void uart0_gets(char *s, uint32 size);

// A line converted as a signed decimal / a hexadecimal number; nothing is
// validated, every byte counts (see uart.cpp).
int32 uart0_getint(void);
uint32 uart0_gethex(void);
