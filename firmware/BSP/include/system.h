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

#define KUVO_DECLARE_DUMMY(NAME) void isr_##NAME##_dummy(void) ISR_ATTR
KUVO_DECLARE_DUMMY(SWI);
KUVO_DECLARE_DUMMY(UNDEF);
KUVO_DECLARE_DUMMY(IRQ);
KUVO_DECLARE_DUMMY(FIQ);
KUVO_DECLARE_DUMMY(PABORT);
KUVO_DECLARE_DUMMY(DABORT);
KUVO_DECLARE_DUMMY(ADC);
KUVO_DECLARE_DUMMY(RTC);
KUVO_DECLARE_DUMMY(UTXD1);
KUVO_DECLARE_DUMMY(UTXD0);
KUVO_DECLARE_DUMMY(SIO);
KUVO_DECLARE_DUMMY(IIC);
KUVO_DECLARE_DUMMY(URXD1);
KUVO_DECLARE_DUMMY(URXD0);
KUVO_DECLARE_DUMMY(TIMER5);
KUVO_DECLARE_DUMMY(TIMER4);
KUVO_DECLARE_DUMMY(TIMER3);
KUVO_DECLARE_DUMMY(TIMER2);
KUVO_DECLARE_DUMMY(TIMER1);
KUVO_DECLARE_DUMMY(TIMER0);
KUVO_DECLARE_DUMMY(UERR01);
KUVO_DECLARE_DUMMY(WDT);
KUVO_DECLARE_DUMMY(BDMA1);
KUVO_DECLARE_DUMMY(BDMA0);
KUVO_DECLARE_DUMMY(ZDMA1);
KUVO_DECLARE_DUMMY(ZDMA0);
KUVO_DECLARE_DUMMY(TICK);
KUVO_DECLARE_DUMMY(PB);
KUVO_DECLARE_DUMMY(ETHERNET);
KUVO_DECLARE_DUMMY(TS);
KUVO_DECLARE_DUMMY(KEYPAD);
KUVO_DECLARE_DUMMY(USB);
#undef KUVO_DECLARE_DUMMY
