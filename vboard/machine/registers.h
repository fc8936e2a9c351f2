// Register maps of the device models: every register and field named once,
// with the access widths it accepts, the bits a write stores, the bits a
// write of 1 clears, the bits a read clears and its value at reset.
//
// The bus checks each access against the map of the window it falls in (see
// bus.h): a device's read() and write() only ever see an offset of one of its
// registers, a width that register accepts, and a read of a readable or a
// write of a writable one.
#pragma once

#include "machine/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vboard {

// Access widths as a set of byte counts: kByte | kWord accepts 1- and 4-byte
// accesses. A size (1, 2 or 4) tests against the set as it is.
using Widths = uint8_t;
inline constexpr Widths kByte = 1, kHalf = 2, kWord = 4;

constexpr std::string_view width_name(unsigned size) {
    return size == 1 ? "byte" : size == 2 ? "halfword" : size == 4 ? "word" : "odd-sized";
}

// Bits lsb .. lsb + width - 1 of a register.
struct Field {
    unsigned lsb;
    unsigned width;

    constexpr uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1u) << lsb; }
    // The field's value in a register value.
    constexpr uint32_t of(uint32_t reg) const { return (reg & mask()) >> lsb; }
    // A field value placed in its bits.
    constexpr uint32_t put(uint32_t value) const { return (value << lsb) & mask(); }
    // reg with the field replaced by value.
    constexpr uint32_t with(uint32_t reg, uint32_t value) const { return (reg & ~mask()) | put(value); }
    // Any of its bits set (for one-bit fields: the flag).
    constexpr bool in(uint32_t reg) const { return (reg & mask()) != 0; }
};

constexpr Field bit(unsigned n) { return {n, 1}; }
constexpr Field bits(unsigned hi, unsigned lo) { return {lo, hi - lo + 1}; }

enum class Access : uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct Register {
    std::string_view name;
    uint32_t offset;
    Widths widths = kWord;
    Access access = Access::ReadWrite;
    uint32_t writable = ~0u;     // bits a write stores
    uint32_t reset = 0;          // value at power-on
    uint32_t clear_on_one = 0;   // bits a write of 1 clears (write-one-to-clear)
    uint32_t clear_on_read = 0;  // bits a read clears (read-to-clear)
    // Bytes of the window it answers in: 4 for a register of the chip, more
    // for a device on the external bus that decodes a whole range.
    uint32_t span = 4;
    // What a refused read returns: 0 on the chip's own buses, the floating
    // data bus (0xff) on the external 8-bit one.
    uint32_t floating = 0;

    constexpr bool takes_reads() const { return access != Access::WriteOnly; }
    constexpr bool takes_writes() const { return access != Access::ReadOnly; }
    // What the register holds after a write of `value` over `held`.
    constexpr uint32_t written(uint32_t held, uint32_t value) const {
        return (held & ~writable & ~(value & clear_on_one)) | (value & writable);
    }
};

// A map's registers as a device holds them: each one's value from its reset
// value on, read back as held (clearing its read-to-clear bits), written
// through its writable and write-one-to-clear bits (Register::written). The
// device keeps only what an access does besides: a value it works out at the
// read (a count, a FIFO's flags, an entry taken from a FIFO: the map declares
// such a register read-only, or holding nothing a write gives it), and what a
// write sets going. It names a register's value by the register:
// `regs_[kIntmsk]`, or a reference bound once (`uint32_t &msk_ = regs_[kIntmsk]`).
class RegisterFile {
public:
    // `map` in increasing offset order, as Device::registers() gives it.
    explicit RegisterFile(std::span<const Register> map) : map_(map), values_(map.size()) { reset(); }
    RegisterFile(const RegisterFile &) = delete;
    RegisterFile &operator=(const RegisterFile &) = delete;

    // Every register to its value at power-on.
    void reset() {
        for (size_t i = 0; i < map_.size(); ++i) values_[i] = map_[i].reset;
    }
    uint32_t &operator[](const Register &r) { return values_[index(r.offset)]; }
    uint32_t operator[](const Register &r) const { return values_[index(r.offset)]; }
    // A read of the register at `offset`: its value, after which its
    // read-to-clear bits are 0.
    uint32_t read(uint32_t offset) {
        const size_t i = index(offset);
        const uint32_t value = values_[i];
        values_[i] &= ~map_[i].clear_on_read;
        return value;
    }
    // Every register's value, in place (references to them stay good).
    void state(StateIo &io) { io.raw(values_.data(), values_.size() * sizeof values_[0]); }
    // A write of `value` to the register at `offset`, stored as the map says
    // (a read-only register keeps its value). Returns the value it held
    // before, for a device that acts on a bit's change.
    uint32_t write(uint32_t offset, uint32_t value) {
        const size_t i = index(offset);
        const uint32_t before = values_[i];
        if (map_[i].takes_writes()) values_[i] = map_[i].written(before, value);
        return before;
    }

private:
    // The register whose window holds `offset` (the bus lets no other through).
    size_t index(uint32_t offset) const {
        size_t lo = 0, hi = map_.size();
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            (map_[mid].offset <= offset ? lo : hi) = mid;
        }
        return lo;
    }

    std::span<const Register> map_;
    std::vector<uint32_t> values_;
};

}  // namespace vboard
