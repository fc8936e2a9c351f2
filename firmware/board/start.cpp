// Start-up glue of the board image: mode stacks, the on-chip SRAM data, the
// zeroed data, the on-chip SRAM code, then main. Also the few memory routines the compiler may call.
#include <stddef.h>
#include <stdint.h>

extern "C" {
extern uint32_t _spdata_start[], _spdata_end[], _spdata_load[];
extern uint32_t _spvars_start[], _spvars_end[], _spvars_load[];
extern uint32_t _spcode_start[], _spcode_end[], _spcode_load[];
extern uint32_t _bss_start[], _bss_end[];
int main();
void _start();
void kuvo_cstart();
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
}

// The IRQ stack at the top of the on-chip SRAM, the others at the top of
// SDRAM, below the RAM vector table (kuvo.ld).
__attribute__((naked, section(".text.start"))) void _start() {
    asm volatile(
        "msr cpsr_c, #0xd2\n"   // IRQ mode, IRQ and FIQ off
        "ldr sp, =_irq_stack_top\n"
        "msr cpsr_c, #0xd1\n"   // FIQ
        "ldr sp, =_fiq_stack_top\n"
        "msr cpsr_c, #0xd7\n"   // abort
        "ldr sp, =_abort_stack_top\n"
        "msr cpsr_c, #0xdb\n"   // undefined
        "ldr sp, =_undef_stack_top\n"
        "msr cpsr_c, #0xd3\n"   // supervisor
        "ldr sp, =_svc_stack_top\n"
        "bl kuvo_cstart\n"
        "1: b 1b\n");
}

namespace {

// The words [dst, end) from their bytes in the image at src.
void copy_words(volatile uint32_t *dst, const uint32_t *end, const uint32_t *src) {
    while (dst < end) {
        *dst++ = *src++;
    }
}

}  // namespace

// Runs on the SVC stack. The SRAM is usable as memory while the cache is off;
// SYSCFG is cleared before its first use (sys_init writes the same value).
void kuvo_cstart() {
    *reinterpret_cast<volatile uint32_t *>(0x01c00000) = 0;
    copy_words(_spdata_start, _spdata_end, _spdata_load);
    copy_words(_spvars_start, _spvars_end, _spvars_load);
    for (volatile uint32_t *p = _bss_start; p < _bss_end; ++p) {
        *p = 0;
    }
    // The code that runs from the SRAM, before anything calls it.
    copy_words(_spcode_start, _spcode_end, _spcode_load);
    main();
}

void *memcpy(void *dst, const void *src, size_t n) {
    auto *d = static_cast<volatile uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    while (n-- != 0) {
        *d++ = *s++;
    }
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    auto *d = static_cast<volatile uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    if (d < s) {
        while (n-- != 0) {
            *d++ = *s++;
        }
    } else {
        while (n != 0) {
            --n;
            d[n] = s[n];
        }
    }
    return dst;
}

void *memset(void *dst, int c, size_t n) {
    auto *d = static_cast<volatile uint8_t *>(dst);
    while (n-- != 0) {
        *d++ = static_cast<uint8_t>(c);
    }
    return dst;
}
