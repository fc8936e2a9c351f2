// The board's address decoder: SDRAM 8 MB at 0x0c000000, on-chip SRAM 8 KB at
// 0x10000000, ROM 2 MB at 0, and device windows inside 0x01c00000..0x0bffffff.
// An access to nothing is a bus fault (a data abort on the core).
//
// Each device access is checked against the window's register map: an offset
// in no register, a width the register does not take, an access not aligned
// to its size or a narrow one off the register's low lanes (+0, the board
// being little-endian), a read of a write-only or a write of a read-only
// register is refused: a guest error naming the address, the width, the
// register and the PC of the instruction, after which a write has changed
// nothing and a read returns the register's floating value. The PC comes
// from the CPU that runs the firmware (set_pc_source); the host build has
// none and is named as such.
#pragma once

#include "machine/device.h"
#include "machine/log.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vboard {

class BusFault : public std::runtime_error {
public:
    BusFault(uint32_t addr, bool is_write, const std::string &what);
    uint32_t addr;
    bool is_write;
};

// What SDRAM and the on-chip SRAM hold at power-on: DRAM and SRAM cells come
// up in no defined state, so by default a pattern drawn from `seed` (the same
// every run unless the seed changes); Zero for the kinder memory of a model.
struct RamContents {
    enum class Fill { Pattern, Zero };
    static constexpr uint64_t kDefaultSeed = 0x4b75766f;
    Fill fill = Fill::Pattern;
    uint64_t seed = kDefaultSeed;
};

// A block of memory of the board. With `fixed`, it is mapped at its own
// address in the host process, so the host build of the firmware can use its
// fixed pointers (0x0c400000 ...) directly.
//
// It also keeps which bytes something has written since power-on (a bit a
// byte, a count a 4 KB page): the core's check of loads of memory nothing
// wrote (cpu/arm_cpu.h). Writes that go through host() directly are marked
// by whoever makes them (mark_written).
class Ram {
public:
    Ram(std::string name, uint32_t base, uint32_t size, bool fixed);
    ~Ram();
    Ram(const Ram &) = delete;
    Ram &operator=(const Ram &) = delete;

    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    bool contains(uint32_t addr, unsigned n) const {
        return addr >= base_ && static_cast<uint64_t>(addr) + n <= static_cast<uint64_t>(base_) + size_;
    }
    uint8_t *host(uint32_t addr) { return data_ + (addr - base_); }
    std::span<uint8_t> bytes() { return {data_, size_}; }
    // Every byte `v`, and written.
    void fill(uint8_t v);
    // Power-on: the contents `c` gives, none of it written.
    void power_on(const RamContents &c);

    static constexpr unsigned kPageBits = 12;
    void mark_written(uint32_t addr, uint32_t n);
    // Copies `bytes` to addr (inside the block) and marks them written.
    void write(uint32_t addr, std::span<const uint8_t> bytes);
    bool written(uint32_t addr, unsigned n) const;
    // Contents and which bytes are written.
    void state(StateIo &io);
    // Whether every byte of the 4 KB page holding addr has been written.
    bool page_written(uint32_t addr) const {
        return page_counts_[(addr - base_) >> kPageBits] == 1u << kPageBits;
    }

private:
    std::string name_;
    uint32_t base_;
    uint32_t size_;
    size_t mapped_;
    uint8_t *data_;
    std::vector<uint64_t> written_;       // bit (addr - base) % 64 of word (addr - base) / 64
    std::vector<uint16_t> page_counts_;  // bytes written, by page
};

class Bus : public MemoryView {
public:
    static constexpr uint32_t kSdramBase = 0x0c000000, kSdramSize = 8u << 20;
    static constexpr uint32_t kSramBase = 0x10000000, kSramSize = 8u << 10;
    static constexpr uint32_t kRomBase = 0x00000000, kRomSize = 2u << 20;
    static constexpr uint32_t kDevicesStart = 0x01c00000, kDevicesEnd = 0x0bffffff;
    static constexpr uint32_t kExternalStart = 0x02000000;  // bank 1: devices on the board

    // fixed_memory: map SDRAM and SRAM at their own addresses in the host.
    Bus(Log &log, bool fixed_memory);
    // SDRAM and SRAM as power-on leaves them (RamContents); the ROM is the board's.
    void power_on_memory(const RamContents &contents);

    // Throws std::logic_error for a window outside the device space, over host
    // memory, or whose register map is not sorted or leaves the window.
    void map(uint32_t base, uint32_t size, Device &device);
    // The PC of the instruction making the current access, as the CPU that
    // runs the firmware knows it; empty (the default): the host build.
    void set_pc_source(std::function<uint32_t()> source) { pc_source_ = std::move(source); }
    // The data bus width in bytes of the external bank holding an address
    // (the memory controller's BWSCON); none: every bank as wide as the access.
    void set_bank_width_source(std::function<unsigned(uint32_t addr)> source) { bank_width_ = std::move(source); }
    std::optional<uint32_t> pc() const;
    // The register the device access under way is made to ("" outside one):
    // what a device's guest error is about.
    std::string_view register_in_access() const;
    // Memory of this process that the board reaches at its own address: data of
    // the host build of the firmware (its frame buffer), which bus masters such
    // as the LCD controller's fetch read where the firmware keeps it. It may lie
    // in a gap of the device space, never on a memory or a device window.
    void map_host_memory(std::string name, std::span<uint8_t> bytes);
    void unmap_host_memory(const std::string &name);

    uint32_t load(uint32_t addr, unsigned size) override;
    void store(uint32_t addr, unsigned size, uint32_t value) override;
    bool read_memory(uint32_t addr, std::span<uint8_t> out) override;

    // A debugger's accesses, as a JTAG probe makes them (gdb/bus_memory.h):
    // never a guest error of the firmware's, and seen by no write tap.
    // debug_load() reads the register holding addr whole, in the widest
    // access it takes at its own address, which reaches the device as the
    // core's read would; it returns that access and the value read. Where
    // the map refuses any read (a gap between registers, a write-only
    // register) nothing reaches the device and the value is the floating
    // one, as for a refused read of the core's. In memory it reads the byte.
    // debug_store() makes exactly the access it is given, or none: a write
    // the register map refuses, or one to the ROM, throws BusFault saying
    // why. Both throw BusFault where nothing answers. Nothing is logged.
    struct DebugRead {
        uint32_t addr;
        unsigned size;
        uint32_t value;
    };
    DebugRead debug_load(uint32_t addr);
    void debug_store(uint32_t addr, unsigned size, uint32_t value);

    Ram &sdram() { return sdram_; }
    Ram &sram() { return sram_; }
    Ram &rom() { return rom_; }
    // The memory block holding [addr, addr+n), or nullptr for device space.
    Ram *ram_at(uint32_t addr, unsigned n);

    uint64_t device_accesses() const { return device_accesses_; }
    // Called after every access to a device window (a trace of the pins); none by default.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }
    // Called with every write that reaches a device, before the device takes
    // it: what the firmware tells the chip, whichever CPU runs it (tests).
    void add_write_tap(std::function<void(uint32_t addr, uint32_t value)> tap) { write_taps_.push_back(std::move(tap)); }

private:
    struct Window {
        uint32_t base;
        uint32_t size;
        Device *device;
        std::span<const Register> registers;
        // For a small window, what each byte offset lets through: the sizes
        // a read may have in bits 0..2, a write in bits 4..6; a large window
        // is searched.
        std::vector<uint8_t> permits;
    };
    Window *window_at(uint32_t addr, uint32_t &offset);
    static bool external(const Window &w) { return w.base >= kExternalStart; }
    // The window of a slot that holds one, if it holds addr: nearly every
    // device access, decided before memory is looked at.
    Window *sfr_window_at(uint32_t addr, uint32_t &offset) {
        const uint32_t slot = (addr - kSfrBase) >> kSfrSlotBits;
        if (slot >= kSfrSlots) return nullptr;
        Window *w = sfr_slots_[slot];
        if (w == nullptr || w == kShared || addr - w->base >= w->size) return nullptr;
        offset = addr - w->base;
        return w;
    }
    uint32_t device_load(Window &w, uint32_t offset, unsigned size);
    void device_store(Window &w, uint32_t offset, unsigned size, uint32_t value);
    // An access to a window on an external bank: narrower bus cycles when
    // the bank is narrower than the access.
    uint32_t external_load(Window &w, uint32_t offset, unsigned size);
    void external_store(Window &w, uint32_t offset, unsigned size, uint32_t value);
    // The bank's width where it is narrower than `size`, else 0.
    unsigned narrower_bank(const Window &w, uint32_t offset, unsigned size, bool write, uint32_t value);
    // The special function registers' windows by 16 KB slot of
    // 0x01c00000..0x01ffffff, the look-up of nearly every device access;
    // kShared where windows share a slot (the map is searched).
    static constexpr uint32_t kSfrBase = 0x01c00000, kSfrSlotBits = 14, kSfrSlots = 256;
    static inline Window *const kShared = reinterpret_cast<Window *>(uintptr_t{1});
    std::array<Window *, kSfrSlots> sfr_slots_{};
    // The register of w that holds offset, or nullptr.
    static const Register *register_at(const Window &w, uint32_t offset);
    // Whether the window's map lets the access reach the device; a refusal is logged.
    bool allowed(const Window &w, uint32_t offset, unsigned size, bool write, uint32_t value) {
        if (!w.permits.empty() && (w.permits[offset] & (write ? size << 4 : size)) != 0) return true;
        return !refused(w, offset, size, write, value);
    }
    bool refused(const Window &w, uint32_t offset, unsigned size, bool write, uint32_t value);
    struct HostMemory {
        std::string name;
        uint32_t base;
        uint32_t size;
        uint8_t *data;
    };
    HostMemory *host_memory_at(uint32_t addr, unsigned n);

    Log &log_;
    Ram sdram_;
    Ram sram_;
    Ram rom_;
    std::map<uint32_t, Window> windows_;
    std::vector<HostMemory> host_memory_;
    std::function<uint32_t()> pc_source_;
    std::function<unsigned(uint32_t)> bank_width_;
    // The device access under way, while the device takes it.
    const Window *access_window_ = nullptr;
    uint32_t access_offset_ = 0;
    uint64_t device_accesses_ = 0;
    std::function<void()> observer_;
    std::vector<std::function<void(uint32_t, uint32_t)>> write_taps_;
};

}  // namespace vboard
