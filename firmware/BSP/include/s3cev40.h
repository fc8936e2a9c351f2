// Embest S3CEV40 board: memory map, latches, RAM vector table, board names of
// the external interrupt lines and debounce delays.
#pragma once

#include "common_types.h"
#include "s3c44b0x.h"

#define CPU "S3C44B0X"
#define CLKIN 8000000U  // Hz

// ---- Memory map ---------------------------------------------------------------
#define ROM_START_ADDRESS 0x00000000
#define ROM_END_ADDRESS 0x001fffff
#define ROM_SIZE (ROM_END_ADDRESS - ROM_START_ADDRESS + 1)

#define DEVICES_START 0x01c00000
#define DEVICES_END 0x0bffffff

#define RAM_START_ADDRESS 0x0c000000
#define RAM_END_ADDRESS 0x0c7fffff
#define RAM_SIZE (RAM_END_ADDRESS - RAM_START_ADDRESS + 1)

#define SP_START_ADDRESS 0x10000000

// Seven-segment latch (8-bit, write only) on nGCS1.
inline constexpr hw::Reg8<0x02140000> SEGS{};

// Keypad matrix (8-bit reads) on nGCS3.
#define KEYPAD_ADDR 0x06000000

// ---- Board names of the external interrupt lines --------------------------------
#define BIT_PB BIT_EINT4567
#define BIT_ETHERNET BIT_EINT3
#define BIT_TS BIT_EINT2
#define BIT_KEYPAD BIT_EINT1
#define BIT_USB BIT_EINT0

#define BIT_RIGHTPB BIT_EINT7
#define BIT_LEFTPB BIT_EINT6
#define BIT_IDE_INTRQ BIT_EINT5
#define BIT_IDE_DMACK BIT_EINT4

// ---- Debounce delays (ms) ---------------------------------------------------------
#define KEYPAD_KEYDOWN_DELAY 30  // ms
#define KEYPAD_KEYUP_DELAY 100   // ms
#define PB_KEYDOWN_DELAY 30      // ms
#define PB_KEYUP_DELAY 100       // ms
#define TS_DOWN_DELAY 20         // ms

// ---- RAM interrupt vector table ---------------------------------------------------
#define ISR_TABLE_ADDRESS 0x0c7fff00
#define KUVO_ISR_WORD(off) (*(volatile uint32 *)(ISR_TABLE_ADDRESS + (off)))

#define pISR_RESET KUVO_ISR_WORD(0x00)
#define pISR_UNDEF KUVO_ISR_WORD(0x04)
#define pISR_SWI KUVO_ISR_WORD(0x08)
#define pISR_PABORT KUVO_ISR_WORD(0x0c)
#define pISR_DABORT KUVO_ISR_WORD(0x10)
#define pISR_IRQ KUVO_ISR_WORD(0x18)
#define pISR_FIQ KUVO_ISR_WORD(0x1c)
#define pISR_ADC KUVO_ISR_WORD(0x20)
#define pISR_RTC KUVO_ISR_WORD(0x24)
#define pISR_UTXD1 KUVO_ISR_WORD(0x28)
#define pISR_UTXD0 KUVO_ISR_WORD(0x2c)
#define pISR_SIO KUVO_ISR_WORD(0x30)
#define pISR_IIC KUVO_ISR_WORD(0x34)
#define pISR_URXD1 KUVO_ISR_WORD(0x38)
#define pISR_URXD0 KUVO_ISR_WORD(0x3c)
#define pISR_TIMER5 KUVO_ISR_WORD(0x40)
#define pISR_TIMER4 KUVO_ISR_WORD(0x44)
#define pISR_TIMER3 KUVO_ISR_WORD(0x48)
#define pISR_TIMER2 KUVO_ISR_WORD(0x4c)
#define pISR_TIMER1 KUVO_ISR_WORD(0x50)
#define pISR_TIMER0 KUVO_ISR_WORD(0x54)
#define pISR_UERR01 KUVO_ISR_WORD(0x58)
#define pISR_WDT KUVO_ISR_WORD(0x5c)
#define pISR_BDMA1 KUVO_ISR_WORD(0x60)
#define pISR_BDMA0 KUVO_ISR_WORD(0x64)
#define pISR_ZDMA1 KUVO_ISR_WORD(0x68)
#define pISR_ZDMA0 KUVO_ISR_WORD(0x6c)
#define pISR_TICK KUVO_ISR_WORD(0x70)
#define pISR_PB KUVO_ISR_WORD(0x74)
#define pISR_ETHERNET KUVO_ISR_WORD(0x78)
#define pISR_TS KUVO_ISR_WORD(0x7c)
#define pISR_KEYPAD KUVO_ISR_WORD(0x80)
#define pISR_USB KUVO_ISR_WORD(0x84)

// The word stored in a vector for a handler.
inline uint32 ISR_ADDR(void (*isr)(void)) { return (uint32)(uintptr_t)isr; }
