// System start-up: clock, interrupt controller, ports, default handlers,
// console and banner; the fatal-error report; a bump allocator; idle.
#include "system.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "sys_info.h"
#include "uart.h"

// Image layout, from the link: addresses, or sizes carried as symbol values.
extern "C" char _code_start[], _code_end[], _code_size[], _data_start[], _data_end[], _data_size[], _total_size[],
    _image_end[];

uint32 mclk = CLKIN;

namespace {

// PLL: Fout = (MDIV + 8) x CLKIN / ((PDIV + 2) x 2^SDIV).
constexpr uint32 PLL_MDIV = 0x38, PLL_PDIV = 2, PLL_SDIV = 1;
constexpr uint32 PLLCON_VALUE = (PLL_MDIV << 12) | (PLL_PDIV << 4) | PLL_SDIV;
constexpr uint32 CLK_NORMAL = (PLL_MDIV + 8) * CLKIN / ((PLL_PDIV + 2) << PLL_SDIV);
static_assert(PLLCON_VALUE == 0x38021 && CLK_NORMAL == 64000000);

// Slow mode: CLKIN / (2 x SLOW_VAL); CLKSLOW bits 4 (slow on) and 5 (PLL off) stay 0.
constexpr uint32 SLOW_VAL = 8;
constexpr uint32 CLK_SLOW = CLKIN / (2 * SLOW_VAL);

constexpr uint32 CLKCON_IDLE = 1u << 2;

uint32 clk_normal = CLKIN;
uint32 clk_slow = CLKIN;

// ---- ports ------------------------------------------------------------------
// Configuration and pull-up values of one pass of port_init (pull-up bit 1 =
// pull-up off); every data register is driven high in both passes.
struct port_setup {
    uint32 pcona, pconb;  // ports A and B have no pull-ups
    uint32 pconc, pupc, pcond, pupd, pcone, pupe, pconf, pupf, pcong, pupg;
    uint32 spucr, extint;
};

// General-purpose pins outputs, all pull-ups off, until the board set-up.
constexpr port_setup PORTS_SAFE = {
    .pcona = 0x0FE, .pconb = 0x14F,
    .pconc = 0x55555555, .pupc = 0xFFFFFFFF,
    .pcond = 0x5555, .pupd = 0xFFFFFFFF,
    .pcone = 0x15555, .pupe = 0xFFFFFFFF,
    .pconf = 0x2555, .pupf = 0xFFFFFFFF,
    .pcong = 0x5555, .pupg = 0xFFFFFFFF,
    .spucr = 7, .extint = 0x22222222,
};

// The board: PB6/PB8 chip selects of the latch and the keypad, PB9/PB10 LEDs,
// PC0..3 IIS, PD LCD, PE1/PE2 UART0, PE4..7 touch drive, PE8 codec clock,
// PG1 EINT1 (keypad) and PG2 EINT2 (touch panel) on a falling edge.
constexpr port_setup PORTS_BOARD = {
    .pcona = 0x0FE, .pconb = 0x14F,
    .pconc = 0x5FF555FF, .pupc = 0x94FB,
    .pcond = 0xAAAA, .pupd = 0xFF,
    .pcone = 0x255A9, .pupe = 0x1FB,
    .pconf = 0x251A, .pupf = 0x74,
    .pcong = 0xF5FF, .pupg = 0x30,
    .spucr = 7, .extint = 0x22000220,
};

constexpr uint32 ALL_HIGH = 0xFFFFFFFF;

// Per port: data, then configuration, then pull-ups; then SPUCR and EXTINT.
void port_write(const port_setup &s) {
    PDATA = ALL_HIGH;
    PCONA = s.pcona;
    PDATB = ALL_HIGH;
    PCONB = s.pconb;
    PDATC = ALL_HIGH;
    PCONC = s.pconc;
    PUPC = s.pupc;
    PDATD = ALL_HIGH;
    PCOND = s.pcond;
    PUPD = s.pupd;
    PDATE = ALL_HIGH;
    PCONE = s.pcone;
    PUPE = s.pupe;
    PDATF = ALL_HIGH;
    PCONF = s.pconf;
    PUPF = s.pupf;
    PDATG = ALL_HIGH;
    PCONG = s.pcong;
    PUPG = s.pupg;
    SPUCR = s.spucr;
    EXTINT = s.extint;
}

void port_init(void) {
    port_write(PORTS_SAFE);
    port_write(PORTS_BOARD);
}

// ---- faults -----------------------------------------------------------------
constexpr uint8 SEGS_E = 0x70;       // "E" on the seven-segment latch
constexpr uint8 SEGS_DARK = 0xFF;
constexpr uint32 LEDS_LIT = 0;       // PB9, PB10 low
constexpr uint32 LEDS_DARK = 0x600;  // PB9, PB10 high
constexpr uint32 BLINK_PASSES = 100000;

// Reports msg on the console, then blinks "E" and both LEDs for ever. Called
// from the default handlers, so interrupts stay off from here on.
[[noreturn]] void fatalerror(const char *msg) {
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    PCONB = 0x14F;  // LED pins outputs, the latch's chip select on
    for (;;) {
        SEGS = SEGS_E;
        PDATB = LEDS_LIT;
        platform::delay_loop(BLINK_PASSES);
        SEGS = SEGS_DARK;
        PDATB = LEDS_DARK;
        platform::delay_loop(BLINK_PASSES);
    }
}

void install_dummy_isr(void) {
#define KUVO_INSTALL_DUMMY(NAME) pISR_##NAME = ISR_ADDR(isr_##NAME##_dummy);
    KUVO_DUMMY_ISRS(KUVO_INSTALL_DUMMY)
#undef KUVO_INSTALL_DUMMY
}

// ---- banner -----------------------------------------------------------------
#define KUVO_STR_(x) #x
#define KUVO_STR(x) KUVO_STR_(x)
constexpr const char COMPILER_VERSION[] = KUVO_STR(__GNUC__) "." KUVO_STR(__GNUC_MINOR__) "." KUVO_STR(__GNUC_PATCHLEVEL__);
#undef KUVO_STR
#undef KUVO_STR_

constexpr uint32 MB = 1024 * 1024;
constexpr uint32 KB = 1024;

uint32 symbol_value(const char *symbol) { return static_cast<uint32>(reinterpret_cast<uintptr_t>(symbol)); }

void put_number(uint32 n) { uart0_putint(static_cast<int32>(n)); }

// "<n / 1024>KB (<n> B"
void put_kb(uint32 n) {
    put_number(n / KB);
    uart0_puts("KB (");
    put_number(n);
    uart0_puts(" B");
}

void show_sys_info(void) {
    show_banner(mclk, image_figures{symbol_value(_code_start), symbol_value(_code_end), symbol_value(_code_size),
                                    symbol_value(_data_start), symbol_value(_data_end), symbol_value(_data_size),
                                    symbol_value(_total_size)});
}

}  // namespace

void show_banner(uint32 clock_hz, const image_figures &image) {
    uart0_puts("*******************************************\n");
    uart0_puts("\nKuvo Firmware 0.01");
    uart0_puts("\nCompilado: ");
    uart0_puts(__DATE__);
    uart0_puts(" (");
    uart0_puts(__TIME__);
    uart0_puts(")");
    uart0_puts("\n- Compilador ......... GCC ");
    uart0_puts(COMPILER_VERSION);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- CPU ................ ");
    uart0_puts(CPU);
    uart0_puts(" (ARM7TDMI)");
    uart0_puts("\n- Memoria ROM ........ ");
    put_number(ROM_SIZE / MB);
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    put_number(RAM_SIZE / MB);
    uart0_puts(" MB");
    uart0_puts("\n- Memoria Cache ...... desactivada");
    uart0_puts("\n- Reloj .............. ");
    put_number(clock_hz / 1000000);
    uart0_puts(" MHz\n");
    uart0_puts("\nMemoria total usada: ");
    put_kb(image.total_size);
    uart0_puts(", ");
    put_number(image.total_size * 100 / RAM_SIZE);
    uart0_puts("%)");
    uart0_puts("\n- Programa ........... ");
    put_kb(image.code_size);
    uart0_puts(")");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(image.code_start);
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(image.code_end - 1);
    uart0_puts("\n- Datos globales ..... ");
    put_kb(image.data_size);
    uart0_puts(")");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(image.data_start);
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(image.data_end - 1);
    uart0_puts("\n*******************************************\n");
}

void sys_init(void) {
    WTCON = 0;                // watchdog timer and its reset off
    INTMSK = 0xFFFFFFFF;      // every source and the global bit masked
    LOCKTIME = 0xFFF;         // longest PLL lock time
    PLLCON = PLLCON_VALUE;    // 64 MHz
    clk_normal = CLK_NORMAL;
    CLKSLOW = SLOW_VAL;       // slow mode off, PLL on
    clk_slow = CLK_SLOW;
    CLKCON = 0x7FF8;          // every device clock on; idle and stop off
    mclk = clk_normal;
    SBUSCON = 0x8000001B;     // fixed bus priority, reset order of the masters
    SYSCFG = 0;               // cache off: its memory is the on-chip SRAM
    I_PMST = 0x1F1B;          // default priorities, fixed order
    I_PSLV = 0x1B1B1B1B;
    INTMOD = 0;               // every source an IRQ
    install_dummy_isr();
    EXTINTPND = 0xFFFFFFFF;   // nothing pending
    I_ISPC = 0xFFFFFFFF;
    INTCON = 1;               // vectored IRQ, IRQ line on, FIQ line off
    SET_OPMODE(SVCMODE);
    SET_IRQFLAG(0);
    SET_FIQFLAG(1);
    port_init();
    uart0_init();
    show_sys_info();
}

void *getmem(uint32 nbytes) {
    static char *heap_base = _image_end;
    const uintptr_t p = (reinterpret_cast<uintptr_t>(heap_base) + 3) & ~static_cast<uintptr_t>(3);
    heap_base = reinterpret_cast<char *>(p + nbytes);
    return reinterpret_cast<void *>(p);
}

void sleep(void) { CLKCON |= CLKCON_IDLE; }

#define KUVO_DEFINE_DUMMY(NAME) \
    void isr_##NAME##_dummy(void) { fatalerror("ejecutando isr_" #NAME "_dummy"); }
KUVO_DUMMY_ISRS(KUVO_DEFINE_DUMMY)
#undef KUVO_DEFINE_DUMMY
