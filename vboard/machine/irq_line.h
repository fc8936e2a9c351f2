// An interrupt request line from a device to one source of the interrupt
// controller. The board's wiring table (board.cpp) connects every line; a
// device only knows its lines by their role, never a source number.
//
// The controller latches a source's INTPND bit while its input is high and
// keeps it latched until I_ISPC/F_ISPC clears it, so:
// - an edge source (a timer reaching 0, an end of conversion) pulses its
//   line: one request, served once;
// - a level source (an EINT pin in a level trigger, EINT4..7 through
//   EXTINTPND) holds its line: the bit pends again right after each clear
//   while the line stays high.
// A line not wired (a model used on its own) goes nowhere.
#pragma once

namespace vboard {

// The request inputs of an interrupt controller, one per source.
class IrqInputs {
public:
    // One request of `source` (an edge).
    virtual void request(int source) = 0;
    // The input of `source` held high or let low.
    virtual void set_input(int source, bool high) = 0;

protected:
    ~IrqInputs() = default;
};

class IrqLine {
public:
    IrqLine() = default;
    IrqLine(IrqInputs &intc, int source) : intc_(&intc), source_(source) {}

    void set(bool high) {
        if (intc_ != nullptr) intc_->set_input(source_, high);
    }
    void pulse() {
        if (intc_ != nullptr) intc_->request(source_);
    }

    bool wired() const { return intc_ != nullptr; }
    int source() const { return source_; }

private:
    IrqInputs *intc_ = nullptr;
    int source_ = -1;
};

}  // namespace vboard
