// S3C44B0X special function registers and interrupt bits.
//
// Every register is a named constant object. Reading it converts to its value,
// assigning to it writes it; each is exactly one access through the platform's
// register layer (one volatile load or store on the board).
#pragma once

#include "common_types.h"
#include "platform.h"

namespace hw {

// The address is part of the type and the object holds no data, so a register costs no storage.
// The operators are const because the registers are declared constexpr; they change the device,
// not the object.
template <uint32 Addr>
struct Reg32 {
    static constexpr uint32 address = Addr;
    // Every use of the name as a value is a new read, so a polling loop sees changes. Keep a value
    // in a uint32, not in auto: auto copies the register type, and each later use would read the
    // device again.
    operator uint32() const { return platform::read32(Addr); }
    // Returns the register, not the value written. In A = B = v, A therefore receives what B reads
    // back, at the cost of an extra read.
    const Reg32 &operator=(uint32 v) const { platform::write32(Addr, v); return *this; }
    // Two accesses, a read and then a write. If an interrupt handler changes the same register
    // between them, its change is overwritten with the older value.
    const Reg32 &operator|=(uint32 v) const { platform::write32(Addr, platform::read32(Addr) | v); return *this; }
    // Used with an inverted mask to clear bits: INTMSK &= ~BIT_TIMER0 ANDs with 0xffffdfff and
    // leaves the other 31 bits as read. It has the same gap between read and write as |=.
    const Reg32 &operator&=(uint32 v) const { platform::write32(Addr, platform::read32(Addr) & v); return *this; }
    const Reg32 &operator^=(uint32 v) const { platform::write32(Addr, platform::read32(Addr) ^ v); return *this; }
};

// Offers only a read and a whole-byte write. Without compound operators, changing single bits
// takes an explicit read and assignment.
template <uint32 Addr>
struct Reg8 {
    static constexpr uint32 address = Addr;
    operator uint8() const { return platform::read8(Addr); }
    const Reg8 &operator=(uint8 v) const { platform::write8(Addr, v); return *this; }
};

// A byte on the external bus at a computed address (keypad rows; the
// catalogue's lcd_byte_envid writes one).
inline uint8 bus_read8(uint32 addr) { return platform::read8(addr); }
inline void bus_write8(uint32 addr, uint8 v) { platform::write8(addr, v); }

}  // namespace hw

// Inline gives the whole program one object per register although many sources include this
// header. The hw:: prefix is needed because the macro is expanded outside that namespace.
#define KUVO_REG32(name, addr) inline constexpr hw::Reg32<addr> name{}

// ---- System configuration and bus ------------------------------------------
KUVO_REG32(SYSCFG, 0x01c00000);
KUVO_REG32(NCACHBE0, 0x01c00004);
KUVO_REG32(NCACHBE1, 0x01c00008);
KUVO_REG32(SBUSCON, 0x01c40000);

// ---- UART0 ------------------------------------------------------------------
KUVO_REG32(ULCON0, 0x01d00000);
KUVO_REG32(UCON0, 0x01d00004);
KUVO_REG32(UFCON0, 0x01d00008);
KUVO_REG32(UMCON0, 0x01d0000c);
KUVO_REG32(UTRSTAT0, 0x01d00010);
KUVO_REG32(UERSTAT0, 0x01d00014);
KUVO_REG32(UFSTAT0, 0x01d00018);
KUVO_REG32(UMSTAT0, 0x01d0001c);
KUVO_REG32(UTXH0, 0x01d00020);
// Reading takes the received byte out of the UART, so store it once instead of naming the register
// twice.
KUVO_REG32(URXH0, 0x01d00024);
KUVO_REG32(UBRDIV0, 0x01d00028);

// ---- IIS --------------------------------------------------------------------
KUVO_REG32(IISCON, 0x01d18000);
KUVO_REG32(IISMOD, 0x01d18004);
KUVO_REG32(IISPSR, 0x01d18008);
KUVO_REG32(IISFCON, 0x01d1800c);
// A port into the FIFOs, not a storage cell: a write queues a sample for transmission and a read
// takes a received one. Compound assignment would do both.
KUVO_REG32(IISFIF, 0x01d18010);

// ---- I/O ports --------------------------------------------------------------
KUVO_REG32(PCONA, 0x01d20000);
KUVO_REG32(PDATA, 0x01d20004);
KUVO_REG32(PCONB, 0x01d20008);
// Shared by the L3 bus (PB4, PB5) and the LEDs (PB9, PB10). Change only your own bits, or a write
// for one device moves the other's pins.
KUVO_REG32(PDATB, 0x01d2000c);
KUVO_REG32(PCONC, 0x01d20010);
KUVO_REG32(PDATC, 0x01d20014);
KUVO_REG32(PUPC, 0x01d20018);
KUVO_REG32(PCOND, 0x01d2001c);
KUVO_REG32(PDATD, 0x01d20020);
KUVO_REG32(PUPD, 0x01d20024);
KUVO_REG32(PCONE, 0x01d20028);
KUVO_REG32(PDATE, 0x01d2002c);
KUVO_REG32(PUPE, 0x01d20030);
KUVO_REG32(PCONF, 0x01d20034);
KUVO_REG32(PDATF, 0x01d20038);
KUVO_REG32(PUPF, 0x01d2003c);
KUVO_REG32(PCONG, 0x01d20040);
KUVO_REG32(PDATG, 0x01d20044);
KUVO_REG32(PUPG, 0x01d20048);
KUVO_REG32(SPUCR, 0x01d2004c);
KUVO_REG32(EXTINT, 0x01d20050);
// Pending bits are cleared by writing ones, so use plain assignment. If it reads 0x3, |= BIT_EINT4
// writes 0x3 back and clears EINT5 as well.
KUVO_REG32(EXTINTPND, 0x01d20054);

// ---- Watchdog ---------------------------------------------------------------
KUVO_REG32(WTCON, 0x01d30000);
KUVO_REG32(WTDAT, 0x01d30004);
KUVO_REG32(WTCNT, 0x01d30008);

// ---- ADC --------------------------------------------------------------------
KUVO_REG32(ADCCON, 0x01d40000);
KUVO_REG32(ADCPSR, 0x01d40004);
KUVO_REG32(ADCDAT, 0x01d40008);

// ---- PWM timers -------------------------------------------------------------
KUVO_REG32(TCFG0, 0x01d50000);
KUVO_REG32(TCFG1, 0x01d50004);
// One register holds the control bits of all the timers, so starting or stopping one must preserve
// the others' fields.
KUVO_REG32(TCON, 0x01d50008);
KUVO_REG32(TCNTB0, 0x01d5000c);
KUVO_REG32(TCMPB0, 0x01d50010);
KUVO_REG32(TCNTO0, 0x01d50014);
KUVO_REG32(TCNTB1, 0x01d50018);
KUVO_REG32(TCMPB1, 0x01d5001c);
KUVO_REG32(TCNTO1, 0x01d50020);
KUVO_REG32(TCNTB2, 0x01d50024);
KUVO_REG32(TCMPB2, 0x01d50028);
KUVO_REG32(TCNTO2, 0x01d5002c);
KUVO_REG32(TCNTB3, 0x01d50030);
KUVO_REG32(TCMPB3, 0x01d50034);
KUVO_REG32(TCNTO3, 0x01d50038);
KUVO_REG32(TCNTB4, 0x01d5003c);
KUVO_REG32(TCMPB4, 0x01d50040);
KUVO_REG32(TCNTO4, 0x01d50044);
KUVO_REG32(TCNTB5, 0x01d50048);
KUVO_REG32(TCNTO5, 0x01d5004c);

// ---- Clock and power --------------------------------------------------------
KUVO_REG32(PLLCON, 0x01d80000);
// The device numbers in power.h are bit positions here: IIS, 14, is mask 0x4000.
KUVO_REG32(CLKCON, 0x01d80004);
KUVO_REG32(CLKSLOW, 0x01d80008);
KUVO_REG32(LOCKTIME, 0x01d8000c);

// ---- Interrupt controller ---------------------------------------------------
KUVO_REG32(INTCON, 0x01e00000);
KUVO_REG32(INTPND, 0x01e00004);
KUVO_REG32(INTMOD, 0x01e00008);
// A set bit masks its source, so enabling an interrupt means clearing its bit, and BIT_GLOBAL must
// be clear too.
KUVO_REG32(INTMSK, 0x01e0000c);
KUVO_REG32(I_PSLV, 0x01e00010);
KUVO_REG32(I_PMST, 0x01e00014);
KUVO_REG32(I_CSLV, 0x01e00018);
KUVO_REG32(I_CMST, 0x01e0001c);
KUVO_REG32(I_ISPR, 0x01e00020);
// Writing a one clears that source's pending bit. Assign the single mask; no read is needed first.
KUVO_REG32(I_ISPC, 0x01e00024);
KUVO_REG32(F_ISPC, 0x01e0003c);

// ---- LCD controller ---------------------------------------------------------
KUVO_REG32(LCDCON1, 0x01f00000);
KUVO_REG32(LCDCON2, 0x01f00004);
KUVO_REG32(LCDSADDR1, 0x01f00008);
KUVO_REG32(LCDSADDR2, 0x01f0000c);
KUVO_REG32(LCDSADDR3, 0x01f00010);
KUVO_REG32(REDLUT, 0x01f00014);
KUVO_REG32(GREENLUT, 0x01f00018);
KUVO_REG32(BLUELUT, 0x01f0001c);
KUVO_REG32(DP1_2, 0x01f00020);
KUVO_REG32(DP4_7, 0x01f00024);
KUVO_REG32(DP3_5, 0x01f00028);
KUVO_REG32(DP2_3, 0x01f0002c);
KUVO_REG32(DP5_7, 0x01f00030);
KUVO_REG32(DP3_4, 0x01f00034);
KUVO_REG32(DP4_5, 0x01f00038);
KUVO_REG32(DP6_7, 0x01f0003c);
KUVO_REG32(LCDCON3, 0x01f00040);
KUVO_REG32(DITHMODE, 0x01f00044);

// ---- Bridge DMA channel 0 ---------------------------------------------------
KUVO_REG32(BDCON0, 0x01f80000);
KUVO_REG32(BDISRC0, 0x01f80004);
KUVO_REG32(BDIDES0, 0x01f80008);
KUVO_REG32(BDICNT0, 0x01f8000c);

#undef KUVO_REG32

// ---- Interrupt sources (INTPND, INTMSK, I_ISPC bit masks) --------------------
#define BIT_ADC (0x1 << 0)
#define BIT_RTC (0x1 << 1)
#define BIT_UTXD1 (0x1 << 2)
#define BIT_UTXD0 (0x1 << 3)
#define BIT_SIO (0x1 << 4)
#define BIT_IIC (0x1 << 5)
#define BIT_URXD1 (0x1 << 6)
#define BIT_URXD0 (0x1 << 7)
#define BIT_TIMER5 (0x1 << 8)
#define BIT_TIMER4 (0x1 << 9)
#define BIT_TIMER3 (0x1 << 10)
#define BIT_TIMER2 (0x1 << 11)
#define BIT_TIMER1 (0x1 << 12)
// Bit 13, mask 0x2000. The same number identifies timer 0 as a source in the benchmarks' served
// counts.
#define BIT_TIMER0 (0x1 << 13)
#define BIT_UERR01 (0x1 << 14)
#define BIT_WDT (0x1 << 15)
#define BIT_BDMA1 (0x1 << 16)
#define BIT_BDMA0 (0x1 << 17)
#define BIT_ZDMA1 (0x1 << 18)
#define BIT_ZDMA0 (0x1 << 19)
#define BIT_TICK (0x1 << 20)
// EINT4 to EINT7 share this one bit. A handler reads EXTINTPND to tell them apart, and clears the
// line there before clearing this bit through I_ISPC.
#define BIT_EINT4567 (0x1 << 21)
#define BIT_EINT3 (0x1 << 22)
#define BIT_EINT2 (0x1 << 23)
#define BIT_EINT1 (0x1 << 24)
#define BIT_EINT0 (0x1 << 25)
// Not an interrupt source but the master mask bit of INTMSK; it has no pending bit to clear.
#define BIT_GLOBAL (0x1 << 26)

// EXTINTPND bits of the shared EINT4..7 line.
#define BIT_EINT4 (0x1 << 0)
#define BIT_EINT5 (0x1 << 1)
#define BIT_EINT6 (0x1 << 2)
#define BIT_EINT7 (0x1 << 3)
