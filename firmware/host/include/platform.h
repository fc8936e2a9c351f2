// Register layer of the host build: every register access, status-register
// operation and delay loop is a call into the virtual board (see host_port.h).
#pragma once

#include <stdint.h>

#define ISR_ATTR
#define FAST_CODE
#define FAST_DATA

namespace platform {

uint32_t read32(uint32_t a);
void write32(uint32_t a, uint32_t v);
uint8_t read8(uint32_t a);
void write8(uint32_t a, uint8_t v);

// Advances virtual time by n iterations of the board's delay loop, serving
// the events and interrupts that fall due on the way.
void delay_loop(uint32_t n);

// Compiler barrier; on the host also a point where a due interrupt may be taken,
// as it may between any two instructions on the board.
void membar();

uint32_t cpsr_read();
void cpsr_write(uint32_t v);

void set_opmode(uint32_t mode);
void set_irqflag(uint32_t v);
void set_fiqflag(uint32_t v);

void int_disable();
void int_enable();
void irq_nesting_enable();
void irq_nesting_disable();

void lock_mutex(volatile uint8_t *m);
void unlock_mutex(volatile uint8_t *m);

}  // namespace platform
