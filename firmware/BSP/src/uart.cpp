// UART 0 console: polled transmit and receive through the 16-byte FIFOs.
#include "uart.h"

#include "common_conf.h"
#include "number_text.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"

namespace {

constexpr uint32 UFSTAT_TX_FULL = 1u << 9;
constexpr uint32 UFSTAT_RX_FULL = 1u << 8;  // the count then reads 0
constexpr uint32 UFSTAT_RX_COUNT = 0xf;

constexpr uint32 LINE_SIZE = 256;  // line buffer of the number readers, NUL included

// The byte's code, 0..255 on both builds (char is signed on the host).
uint32 code_of(char c) { return static_cast<uint8>(c); }

}  // namespace

void uart0_init(void) {
    power_on(UART0);
    PCONE = (PCONE & ~0x3Cu) | 0x28u;  // PE1 TxD0, PE2 RxD0
    PUPE = PUPE | 0x6u;                // no pull-ups on PE1, PE2
    UFCON0 = 0x1;                      // FIFOs on, trigger levels 0
    UMCON0 = 0x0;                      // no automatic flow control
    ULCON0 = 0x3;                      // normal mode, no parity, 1 stop bit, 8 data bits
    // Bit rate = mclk / (16 x (UBRDIV0 + 1)); the quotient is truncated.
    const uint16 quotient = static_cast<uint16>(mclk / (16 * UART0_BAUD_RATE));
    UBRDIV0 = static_cast<uint16>(quotient - 1);
    UCON0 = 0x5;  // Rx and Tx in interrupt/polling mode, pulse type, no error interrupt
}

void uart0_putchar(char ch) {
    while ((UFSTAT0 & UFSTAT_TX_FULL) != 0) {
    }
    UTXH0 = code_of(ch);
}

char uart0_getchar(void) {
    // A full FIFO reads count 0 with its full flag set: that too holds data.
    while ((UFSTAT0 & (UFSTAT_RX_FULL | UFSTAT_RX_COUNT)) == 0) {
    }
    return static_cast<char>(URXH0 & 0xff);
}

void uart0_puts(const char *s) {
    for (; *s != '\0'; ++s) {
        uart0_putchar(*s);
    }
}

void uart0_putint(int32 i) {
    char buf[number_text::INT_CHARS];
    uart0_puts(number_text::format_int(buf, i));
}

void uart0_puthex(uint32 i) {
    char buf[number_text::HEX_CHARS];
    uart0_puts(number_text::format_hex(buf, i));
}

void uart0_gets(char *s, uint32 size) {
    uint32 n = 0;
    for (char c = uart0_getchar(); c != '\n'; c = uart0_getchar()) {
        if (n + 1 < size) {
            s[n++] = c;
        }
    }
    if (size != 0) {
        s[n] = '\0';
    }
}

// Every byte counts as its code minus '0'; the sum wraps modulo 2^32.
int32 uart0_getint(void) {
    char line[LINE_SIZE];
    uart0_gets(line, sizeof line);
    const char *p = line;
    const boolean neg = *p == '-' ? TRUE : FALSE;
    if (neg) {
        ++p;
    }
    uint32 acc = 0;
    for (; *p != '\0'; ++p) {
        acc = acc * 10 + (code_of(*p) - 0x30);
    }
    return static_cast<int32>(neg ? 0 - acc : acc);
}

// A..F and a..f are digits 10..15; any other byte counts as its code minus '0'.
uint32 uart0_gethex(void) {
    char line[LINE_SIZE];
    uart0_gets(line, sizeof line);
    uint32 acc = 0;
    for (const char *p = line; *p != '\0'; ++p) {
        const uint32 c = code_of(*p);
        if (c >= 'A' && c <= 'F') {
            acc = acc * 16 + (c - 55);
        } else if (c >= 'a' && c <= 'f') {
            acc = acc * 16 + (c - 87);
        } else {
            acc = acc * 16 + (c - 48);
        }
    }
    return acc;
}
