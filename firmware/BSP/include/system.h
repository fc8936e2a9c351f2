// Processor modes, status-register operations, system start-up and fault handling.
#pragma once

#include "common_types.h"
#include "platform.h"

#define USRMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABTMODE 0x17
#define UNDMODE 0x1b
#define SYSMODE 0x1f

// Status register of the core: mode bits 4..0, FIQ-disable bit 6, IRQ-disable bit 7.
#define SET_OPMODE(mode) platform::set_opmode(mode)
#define SET_IRQFLAG(value) platform::set_irqflag(value)
#define SET_FIQFLAG(value) platform::set_fiqflag(value)

// Save the status register and disable IRQ and FIQ / restore it (may nest).
#define INT_DISABLE platform::int_disable()
#define INT_ENABLE platform::int_enable()
// Inside an interrupt handler: let other IRQs in / stop them again.
#define IRQ_NESTING_ENABLE platform::irq_nesting_enable()
#define IRQ_NESTING_DISABLE platform::irq_nesting_disable()
// Spin lock on a byte through an atomic swap.
#define LOCK_MUTEX(mutex) platform::lock_mutex(&(mutex))
#define UNLOCK_MUTEX(mutex) platform::unlock_mutex(&(mutex))
#define MEMBAR platform::membar()
#define NOP asm volatile("nop")

extern uint32 mclk;  // processor clock in Hz

void sys_init(void);
void *getmem(uint32 nbytes);
void sleep(void);

// Default handlers, one per vector but the reset, in the order sys_init
// installs them: isr_<NAME>_dummy reports a fatal error naming its vector.
#define KUVO_DUMMY_ISRS(X)                                                                  \
    X(SWI) X(UNDEF) X(IRQ) X(FIQ) X(PABORT) X(DABORT) X(ADC) X(RTC) X(UTXD1) X(UTXD0)     \
    X(SIO) X(IIC) X(URXD1) X(URXD0) X(TIMER5) X(TIMER4) X(TIMER3) X(TIMER2) X(TIMER1)     \
    X(TIMER0) X(UERR01) X(WDT) X(BDMA1) X(BDMA0) X(ZDMA1) X(ZDMA0) X(TICK) X(PB)         \
    X(ETHERNET) X(TS) X(KEYPAD) X(USB)

#define KUVO_DECLARE_DUMMY(NAME) void isr_##NAME##_dummy(void) ISR_ATTR;
KUVO_DUMMY_ISRS(KUVO_DECLARE_DUMMY)
#undef KUVO_DECLARE_DUMMY
