// Status-register save and restore of the board build.
#include "platform.h"

namespace platform {
namespace {

constexpr int kMaxDepth = 16;
uint32_t g_saved[kMaxDepth];
int g_depth = 0;

}  // namespace

void int_disable() {
    uint32_t v = cpsr_read();
    if (g_depth < kMaxDepth) {
        g_saved[g_depth++] = v;
    }
    cpsr_write(v | 0xc0u);
}

void int_enable() {
    if (g_depth > 0) {
        cpsr_write(g_saved[--g_depth]);
    }
}

// Inside an IRQ handler: keep SPSR_irq, then run on in system mode with IRQs on.
void irq_nesting_enable() {
    uint32_t spsr;
    asm volatile("mrs %0, spsr" : "=r"(spsr));
    if (g_depth < kMaxDepth) {
        g_saved[g_depth++] = spsr;
    }
    set_opmode(0x1f);
    set_irqflag(0);
}

void irq_nesting_disable() {
    set_irqflag(1);
    set_opmode(0x12);
    if (g_depth > 0) {
        uint32_t spsr = g_saved[--g_depth];
        asm volatile("msr spsr_cxsf, %0" ::"r"(spsr));
    }
}

}  // namespace platform
