// Interrupts as the firmware sees them on the native CPU: vectored dispatch
// through the pISR words, requests held while masked or while the core has
// IRQs off and then served once, the priority order.
#include "board_fixture.h"
#include "s3cev40.h"
#include "system.h"

#include <string>

namespace {

// Raises requests straight at the interrupt controller and reads from this string which handlers
// ran and when. The fixture installs the handlers in the pISR words, open picks the sources to let
// through, and each test body runs inside call with the core's IRQ flag opened and closed around
// the moment of interest. Reads of INTPND give the simulated CPU a bus access at which it can take
// a pending interrupt. Handlers are plain functions, so the string is shared at file level and
// cleared for each test.
std::string order;  // which handlers ran, in order

void on_timer1() {
    order += "T1 ";
    // Clears the pending bit; without it the same request would be served again once IRQs reopen.
    I_ISPC = BIT_TIMER1;
}
void on_keypad() {
    order += "K ";
    I_ISPC = BIT_KEYPAD;
}
void on_any_irq() {
    order += "IRQ ";
    // I_ISPR names the request in service, so this one handler can acknowledge whichever source
    // brought it in.
    I_ISPC = I_ISPR;
}

class InterruptTest : public BoardTest {
protected:
    InterruptTest() {
        order.clear();
        poke(0x01d30000, 0);  // watchdog off
        pISR_TIMER1 = ISR_ADDR(on_timer1);
        pISR_KEYPAD = ISR_ADDR(on_keypad);
        pISR_IRQ = ISR_ADDR(on_any_irq);
    }
    void open(uint32_t bits, uint32_t intcon = 1) {
        poke(0x01e00000, intcon);
        // A set bit masks, so the wanted sources and the global bit are taken out of the 27 ones.
        poke(0x01e0000c, 0x07ffffff & ~(bits | BIT_GLOBAL));
    }
};

TEST_F(InterruptTest, ARequestWhileTheCoreHasIrqsOffIsServedOnceWhenTheyOpen) {
    open(BIT_TIMER1);
    call([&] {
        SET_IRQFLAG(1);
        board.intc.request(12);
        // The second request falls on a pending bit that is already set, so the two merge and a
        // single T1 is expected.
        board.intc.request(12);
        for (int i = 0; i < 5; ++i) (void)INTPND;
        // Marks the moment in the string: a handler that ran too early would appear before it.
        order += "open ";
        SET_IRQFLAG(0);
        (void)INTPND;
        (void)INTPND;
        SET_IRQFLAG(1);
    });
    EXPECT_EQ(order, "open T1 ");
}

TEST_F(InterruptTest, AMaskedRequestWaitsForItsUnmaskAndIsServedOnce) {
    open(0);
    call([&] {
        SET_IRQFLAG(0);
        board.intc.request(12);
        (void)INTPND;
        order += "unmask ";
        INTMSK &= ~BIT_TIMER1;
        (void)INTPND;
        SET_IRQFLAG(1);
    });
    EXPECT_EQ(order, "unmask T1 ");
}

// While a handler runs its source can request again (the mixer's tick meets
// this when it waits for FIFO room longer than a timer period). A request
// before the handler's acknowledge is cleared by it (I_ISPC clears INTPND as
// well as I_ISPR); one after it is served once, as soon as the handler returns.
struct Meanwhile {
    int before_ack, after_ack;
    const char *order;
};

vboard::Intc *requester = nullptr;
Meanwhile meanwhile{};

void on_timer1_requested_meanwhile() {
    order += "T1 ";
    const bool first = order == "T1 ";
    for (int i = 0; first && i < meanwhile.before_ack; ++i) requester->request(12);
    (void)INTPND;
    I_ISPC = BIT_TIMER1;
    for (int i = 0; first && i < meanwhile.after_ack; ++i) requester->request(12);
    (void)INTPND;
    order += "return ";
}

class RequestsMeanwhile : public InterruptTest, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(RequestsMeanwhile, AreClearedByTheAcknowledgeOrServedOnceAfterIt) {
    open(BIT_TIMER1);
    requester = &board.intc;
    meanwhile = GetParam();
    pISR_TIMER1 = ISR_ADDR(on_timer1_requested_meanwhile);
    call([&] {
        board.intc.request(12);
        SET_IRQFLAG(0);
        for (int i = 0; i < 5; ++i) (void)INTPND;
        SET_IRQFLAG(1);
    });
    EXPECT_EQ(order, GetParam().order);
    EXPECT_EQ(board.intc.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestsMeanwhile,
                         ::testing::Values(Meanwhile{2, 0, "T1 return "}, Meanwhile{0, 1, "T1 return T1 return "},
                                           Meanwhile{0, 3, "T1 return T1 return "},
                                           Meanwhile{2, 2, "T1 return T1 return "}),
                         [](const ::testing::TestParamInfo<Meanwhile> &info) {
                             return "Before" + std::to_string(info.param.before_ack) + "After" +
                                    std::to_string(info.param.after_ack);
                         });

TEST_F(InterruptTest, TwoPendingSourcesAreServedInPriorityOrder) {
    open(BIT_TIMER1 | BIT_KEYPAD);
    call([&] {
        board.intc.request(12);  // TIMER1, group C
        board.intc.request(24);  // EINT1, group A: first
        // Both are pending by now, and TIMER1 was requested first, so "K T1" can come from
        // priority alone and not from arrival.
        SET_IRQFLAG(0);
        (void)INTPND;
        SET_IRQFLAG(1);
    });
    EXPECT_EQ(order, "K T1 ");
}

TEST_F(InterruptTest, NonVectoredModeEntersThroughTheIrqWord) {
    // Bit 2 switches vectoring off. The TIMER1 word is still installed, so a vectored entry would
    // show as "T1".
    open(BIT_TIMER1, 1 | 4);
    call([&] {
        board.intc.request(12);
        SET_IRQFLAG(0);
        (void)INTPND;
        SET_IRQFLAG(1);
    });
    EXPECT_EQ(order, "IRQ ");
    EXPECT_EQ(peek(0x01e00004), 0u) << "the handler cleared what I_ISPR named";
}

TEST_F(InterruptTest, TheHandlerRunsInIrqModeWithIrqsOffAndTheModeComesBack) {
    open(BIT_TIMER1);
    pISR_TIMER1 = ISR_ADDR([] {
        // 0x9f keeps the five mode bits and the IRQ-disable bit 0x80.
        order += std::to_string(platform::cpsr_read() & 0x9f) + " ";
        I_ISPC = BIT_TIMER1;
    });
    uint32 after = 0;
    call([&] {
        SET_OPMODE(SVCMODE);
        board.intc.request(12);
        SET_IRQFLAG(0);
        (void)INTPND;
        after = platform::cpsr_read() & 0x9f;
        SET_IRQFLAG(1);
    });
    EXPECT_EQ(order, std::to_string(0x80 | IRQMODE) + " ");
    EXPECT_EQ(after, static_cast<uint32>(SVCMODE));
}

}  // namespace
