// Register layer of the board build: registers are plain volatile accesses,
// status-register operations are inline MRS/MSR, the delay loop is a real loop.
#pragma once

#include <stdint.h>

#define ISR_ATTR __attribute__((interrupt("IRQ")))
// Code that runs from the on-chip SRAM (one cycle an access, 32 bits wide,
// against two for an ARM instruction from the 16-bit SDRAM), copied there at
// start-up as .spdata is.
#define FAST_CODE __attribute__((section(".spcode")))
// Variables that code kept there reads and writes at every tick, in the SRAM too.
#define FAST_DATA __attribute__((section(".spvars")))
// Hand-written ARM code where the C++ cannot get within its budget (the
// mixer's tick); the host build compiles the C++ that it matches.
#define KUVO_BOARD_ASM 1

namespace platform {

inline uint32_t read32(uint32_t a) { return *reinterpret_cast<volatile uint32_t *>(a); }
inline void write32(uint32_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t *>(a) = v; }
inline uint8_t read8(uint32_t a) { return *reinterpret_cast<volatile uint8_t *>(a); }
inline void write8(uint32_t a, uint8_t v) { *reinterpret_cast<volatile uint8_t *>(a) = v; }

// n iterations of an empty countdown that the optimiser must keep.
inline void delay_loop(uint32_t n) {
    while (n != 0) {
        asm volatile("" : "+r"(n));
        --n;
    }
}

// Compiler barrier: memory accesses are not moved across it.
inline void membar() { asm volatile("" ::: "memory"); }

inline uint32_t cpsr_read() {
    uint32_t v;
    asm volatile("mrs %0, cpsr" : "=r"(v));
    return v;
}
inline void cpsr_write(uint32_t v) { asm volatile("msr cpsr_c, %0" ::"r"(v) : "memory"); }

inline void set_opmode(uint32_t mode) { cpsr_write((cpsr_read() & ~0x1fu) | (mode & 0x1fu)); }
inline void set_irqflag(uint32_t v) { cpsr_write((cpsr_read() & ~0x80u) | ((v & 1u) << 7)); }
inline void set_fiqflag(uint32_t v) { cpsr_write((cpsr_read() & ~0x40u) | ((v & 1u) << 6)); }

void int_disable();
void int_enable();
void irq_nesting_enable();
void irq_nesting_disable();

inline void lock_mutex(volatile uint8_t *m) {
    uint32_t old;
    do {
        asm volatile("swpb %0, %1, [%2]" : "=&r"(old) : "r"(1u), "r"(m) : "memory");
    } while (old == 1);
}
inline void unlock_mutex(volatile uint8_t *m) { *m = 0; }

}  // namespace platform
