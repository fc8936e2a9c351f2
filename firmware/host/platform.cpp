// Host back end of the register layer: forwards everything to the attached port.
#include "host_port.h"
#include "platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Not owned: whoever attaches a board keeps it alive until it is detached or replaced.
HostPort *g_port = nullptr;

constexpr uint32_t kIrqDisable = 0x80;
constexpr uint32_t kFiqDisable = 0x40;
constexpr uint32_t kModeMask = 0x1f;
constexpr uint32_t kSysMode = 0x1f;

// Saved status words of INT_DISABLE and IRQ_NESTING_ENABLE.
constexpr int kMaxDepth = 16;
// One stack serves int_disable and irq_nesting_enable, so their pairs must nest: the last word
// saved is the first restored.
uint32_t g_saved[kMaxDepth];
int g_depth = 0;

HostPort &port() {
    if (g_port == nullptr) {
        std::fputs("firmware: register access with no virtual board attached\n", stderr);
        std::abort();
    }
    return *g_port;
}

void push(uint32_t v) {
    if (g_depth == kMaxDepth) {
        std::fputs("firmware: status-register save stack overflow\n", stderr);
        std::abort();
    }
    g_saved[g_depth++] = v;
}

uint32_t pop() {
    if (g_depth == 0) {
        std::fputs("firmware: status-register restore without a save\n", stderr);
        std::abort();
    }
    return g_saved[--g_depth];
}

}  // namespace

void attach(HostPort *p) {
    // Dropping the saved words keeps a new board from being given the status of an earlier one.
    g_port = p;
    g_depth = 0;
}
HostPort *attached() { return g_port; }

uint32_t read32(uint32_t a) { return port().read(a, 4); }
void write32(uint32_t a, uint32_t v) { port().write(a, 4, v); }
uint8_t read8(uint32_t a) { return static_cast<uint8_t>(port().read(a, 1)); }
void write8(uint32_t a, uint8_t v) { port().write(a, 1, v); }

void delay_loop(uint32_t n) { port().delay_loop(n); }

void membar() {
    // A barrier on each side of the port call: stores made before it are in memory when an
    // interrupt handler runs, and later loads read again what the handler changed.
    asm volatile("" ::: "memory");
    port().preempt_point();
    asm volatile("" ::: "memory");
}

uint32_t cpsr_read() { return port().cpsr(); }
void cpsr_write(uint32_t v) { port().set_cpsr(v); }

void set_opmode(uint32_t mode) { cpsr_write((cpsr_read() & ~kModeMask) | (mode & kModeMask)); }
void set_irqflag(uint32_t v) { cpsr_write((cpsr_read() & ~kIrqDisable) | ((v & 1u) << 7)); }
void set_fiqflag(uint32_t v) { cpsr_write((cpsr_read() & ~kFiqDisable) | ((v & 1u) << 6)); }

void int_disable() {
    uint32_t v = cpsr_read();
    push(v);
    cpsr_write(v | kIrqDisable | kFiqDisable);
}
void int_enable() { cpsr_write(pop()); }

void irq_nesting_enable() {
    uint32_t v = cpsr_read();
    push(v);
    // The FIQ bit stays as it was. For example 0x92 (IRQ mode, IRQs masked) becomes 0x1f: system
    // mode, IRQs open.
    cpsr_write((v & ~(kModeMask | kIrqDisable)) | kSysMode);
}
void irq_nesting_disable() { cpsr_write(pop()); }

void lock_mutex(volatile uint8_t *m) {
    auto *cell = reinterpret_cast<std::atomic<uint8_t> *>(const_cast<uint8_t *>(m));
    // The exchange returns the old value, so 0 means this caller took the lock. Each failed try
    // spends one delay iteration, which lets virtual time move on.
    while (cell->exchange(1) == 1) {
        port().delay_loop(1);
    }
}
void unlock_mutex(volatile uint8_t *m) { *m = 0; }

}  // namespace platform
