/*
 * Copies bytes between the debugger and the board's bus, choosing the route afresh at each address
 * reached. Where RAM answers, a whole run is copied straight from or to host memory; elsewhere the
 * bus's debug accesses are used, a register or an aligned piece at a time. One request may
 * therefore cross from one kind of space to another.
 */
#include "gdb/bus_memory.h"

#include "gdb/debug_target.h"
#include "machine/log.h"

#include <algorithm>
#include <cstring>

namespace vboard::gdb {

namespace {

// The largest naturally aligned access of up to 4 bytes at `address`, no longer than `left`.
unsigned piece(uint32_t address, size_t left) {
    // Seven bytes from an address ending in 2 go as 2, 4 and 1.
    if (address % 4 == 0 && left >= 4) return 4;
    if (address % 2 == 0 && left >= 2) return 2;
    return 1;
}

// Bytes of `ram` from `address` on, up to `left`.
size_t run_in(const Ram &ram, uint32_t address, size_t left) {
    // `address` must lie inside `ram`, or the subtraction wraps.
    return std::min<size_t>(left, static_cast<size_t>(ram.base()) + ram.size() - address);
}

}  // namespace

void read_bus(Bus &bus, uint32_t address, std::span<uint8_t> out) {
    for (size_t done = 0; done < out.size();) {
        const uint32_t at = address + static_cast<uint32_t>(done);
        if (Ram *ram = bus.ram_at(at, 1)) {
            const size_t n = run_in(*ram, at, out.size() - done);
            std::memcpy(out.data() + done, ram->host(at), n);
            done += n;
            continue;
        }
        Bus::DebugRead r{};
        try {
            r = bus.debug_load(at);
        } catch (const BusFault &) {
            throw MemoryError(at, "nothing at " + hex(at));
        }
        // The bytes wanted of the register's whole value.
        for (uint32_t a = at; a < r.addr + r.size && done < out.size(); ++a, ++done) {
            // If a 4-byte register holds 0x11223344 and the read starts at its third byte, this
            // yields 0x22, then 0x11.
            out[done] = static_cast<uint8_t>(r.value >> (8 * (a - r.addr)));
        }
    }
}

void write_bus(Bus &bus, uint32_t address, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const uint32_t at = address + static_cast<uint32_t>(done);
        // ROM is kept out of the direct copy, which would change it; such a write goes to
        // debug_store instead.
        if (Ram *ram = bus.ram_at(at, 1); ram != nullptr && ram != &bus.rom()) {
            const size_t n = run_in(*ram, at, bytes.size() - done);
            std::memcpy(ram->host(at), bytes.data() + done, n);
            done += n;
            continue;
        }
        const unsigned n = piece(at, bytes.size() - done);
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes[done + i]) << (8 * i);
        try {
            bus.debug_store(at, n, v);
        } catch (const BusFault &e) {
            throw MemoryError(at, e.what());
        }
        done += n;
    }
}

}  // namespace vboard::gdb
