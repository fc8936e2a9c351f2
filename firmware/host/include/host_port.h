// The seam between the host build of the firmware and the virtual board that
// runs it: the board's CPU model implements this interface and attaches itself.
#pragma once

#include <stdint.h>

namespace platform {

class HostPort {
public:
    virtual uint32_t read(uint32_t addr, unsigned size) = 0;
    virtual void write(uint32_t addr, unsigned size, uint32_t value) = 0;
    virtual void delay_loop(uint32_t iterations) = 0;
    virtual uint32_t cpsr() = 0;
    virtual void set_cpsr(uint32_t value) = 0;
    // A point between two plain memory accesses where an interrupt may be taken.
    virtual void preempt_point() = 0;

protected:
    ~HostPort() = default;
};

// Attaches the port that the firmware's register accesses go to (nullptr detaches).
void attach(HostPort *port);
HostPort *attached();

}  // namespace platform
