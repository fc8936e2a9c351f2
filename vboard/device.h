// A memory-mapped device of the board: a register window on the bus.
#pragma once

#include <cstdint>
#include <string_view>

namespace vboard {

class Device {
public:
    virtual ~Device() = default;
    virtual std::string_view name() const = 0;
    // offset is relative to the window's base; size is 1, 2 or 4 bytes.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, unsigned size, uint32_t value) = 0;
    // Power-on state.
    virtual void reset() = 0;
};

// What a bus master (a CPU, the LCD controller's fetch, DMA) sees of memory.
class MemoryView {
public:
    virtual uint32_t load(uint32_t addr, unsigned size) = 0;
    virtual void store(uint32_t addr, unsigned size, uint32_t value) = 0;

protected:
    ~MemoryView() = default;
};

}  // namespace vboard
