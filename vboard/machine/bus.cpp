/*
 * Routes loads and stores by address to RAM, registered host memory or a device window, and keeps
 * track of which RAM bytes have been written. Device accesses are checked against the register
 * layout given at map(); a refused one is logged and has no effect, while an address with nothing
 * behind it is logged and throws BusFault. On a bank narrower than the access, the access is split
 * into several device cycles. The debug_ methods take the same address map but report refusals to
 * their caller and log nothing themselves. Windows have to be mapped before they are accessed,
 * since the lookup tables are built then.
 */
#include "machine/bus.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

namespace vboard {

// The process's heap grows up from the end of the highest loaded section, at a
// randomised start up to a gigabyte above it; this byte, linked at 0x20000000
// (vboard/CMakeLists.txt), keeps that start clear of the board's fixed memories
// (SDRAM at 0x0c000000, SRAM at 0x10000000) and of the firmware's frame buffer.
[[gnu::section("kuvo_heap_floor"), gnu::used]] char heap_floor = 1;

BusFault::BusFault(uint32_t a, bool w, const std::string &what) : std::runtime_error(what), addr(a), is_write(w) {}

Ram::Ram(std::string name, uint32_t base, uint32_t size, bool fixed) : name_(std::move(name)), base_(base), size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages, as munmap needs the same length later: 5000 bytes with 4096-byte
    // pages map 8192.
    mapped_ = (size + page - 1) / page * page;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void *hint = nullptr;
    if (fixed) {
        // Fails if something is already mapped there, where plain MAP_FIXED would silently replace
        // it.
        flags |= MAP_FIXED_NOREPLACE;
        hint = reinterpret_cast<void *>(static_cast<uintptr_t>(base));
    }
    void *p = mmap(hint, mapped_, PROT_READ | PROT_WRITE, flags, -1, 0);
    // Kernels that do not know the flag treat the address as a mere hint and may map elsewhere, so
    // the result is compared too.
    if (p == MAP_FAILED || (fixed && p != hint)) {
        if (p != MAP_FAILED) {
            munmap(p, mapped_);
        }
        throw std::runtime_error("cannot map the board's " + name_ + " at " + hex(base) + " in this process (" +
                                 std::strerror(errno) + "); only one native board can exist at a time");
    }
    data_ = static_cast<uint8_t *>(p);
    // One bit for each byte of RAM, 64 to a word, rounded up: 130 bytes take 3 words. The page
    // counts hold the number of set bits in each page and must change along with them.
    written_.assign((size_ + 63) / 64, 0);
    page_counts_.assign((size_ + (1u << kPageBits) - 1) >> kPageBits, 0);
}

Ram::~Ram() { munmap(data_, mapped_); }

void Ram::fill(uint8_t v) {
    std::memset(data_, v, size_);
    mark_written(base_, size_);
}

// Bytes, written bits and page counts travel together: mark_written() only adds to the counts, so
// counts that disagreed with the bits would stay wrong. The order of the calls is the layout of
// the state.
void Ram::state(StateIo &io) {
    io.mark(name_.c_str());
    io.raw(data_, size_);
    io.raw(written_.data(), written_.size() * sizeof written_[0]);
    io.raw(page_counts_.data(), page_counts_.size() * sizeof page_counts_[0]);
}

void Ram::power_on(const RamContents &c) {
    if (c.fill == RamContents::Fill::Zero) {
        std::memset(data_, 0, size_);
    } else {
        // splitmix64 over the block, seeded by the seed and where the block is.
        uint64_t state = c.seed ^ (uint64_t{base_} << 32);
        // Eight bytes a round, with the last round cut to what is left: 20 bytes are filled as 8,
        // 8 and 4. The base in the seed gives memories at different addresses different contents.
        for (uint32_t off = 0; off < size_; off += 8) {
            uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
            std::memcpy(data_ + off, &z, std::min<uint32_t>(8, size_ - off));
        }
    }
    // Power-on contents do not count as written, not even zeros; fill(), in contrast, marks the
    // whole memory.
    std::fill(written_.begin(), written_.end(), 0);
    std::fill(page_counts_.begin(), page_counts_.end(), 0);
}

void Ram::mark_written(uint32_t addr, uint32_t n) {
    // The range must lie inside this RAM; nothing here checks it. For offset 60 and 10 bytes the
    // first round marks bits 60 to 63 of word 0 and the second bits 0 to 5 of word 1.
    uint32_t off = addr - base_;
    const uint32_t end = off + n;
    while (off < end) {
        // The bits of this 64-byte word up to `end`, taken at once.
        const uint32_t bit = off % 64, count = std::min(64 - bit, end - off);
        // A full word is a case of its own, because shifting a 64-bit value by 64 is undefined.
        const uint64_t mask = (count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1)) << bit;
        uint64_t &w = written_[off / 64];
        // Counts only bits that are not set yet, so writing the same byte twice counts once. It
        // has to come before the bits are set. One count per round is enough as long as a page is
        // a multiple of 64 bytes.
        page_counts_[off >> kPageBits] = static_cast<uint16_t>(page_counts_[off >> kPageBits] + std::popcount(mask & ~w));
        w |= mask;
        off += count;
    }
}

void Ram::write(uint32_t addr, std::span<const uint8_t> bytes) {
    // Returns before the address is looked at, so an empty write may carry any address.
    if (bytes.empty()) return;
    std::memcpy(host(addr), bytes.data(), bytes.size());
    mark_written(addr, static_cast<uint32_t>(bytes.size()));
}

// True only if all n bytes have been written since power-on; one unwritten byte makes the whole
// range unwritten.
bool Ram::written(uint32_t addr, unsigned n) const {
    const uint32_t off = addr - base_;
    for (uint32_t i = off; i < off + n; ++i) {
        if (((written_[i / 64] >> (i % 64)) & 1) == 0) return false;
    }
    return true;
}

// The ROM is left out, so its contents survive a power-on.
void Bus::power_on_memory(const RamContents &contents) {
    sdram_.power_on(contents);
    sram_.power_on(contents);
}

Bus::Bus(Log &log, bool fixed_memory)
    : log_(log),
      sdram_("SDRAM", kSdramBase, kSdramSize, fixed_memory),
      sram_("on-chip SRAM", kSramBase, kSramSize, fixed_memory),
      rom_("ROM", kRomBase, kRomSize, false) {}

namespace {
// Host memory holds the firmware's globals with sanitizer redzones between
// them; it is copied as raw bytes.
__attribute__((no_sanitize("address"))) void copy_raw(void *dst, const void *src, unsigned n) {
    auto *d = static_cast<uint8_t *>(dst);
    const auto *s = static_cast<const uint8_t *>(src);
    // A plain loop and not memcpy: the address sanitizer intercepts memcpy and would check the
    // ranges in spite of the attribute on this function.
    for (unsigned i = 0; i < n; ++i) d[i] = s[i];
}

// Both ranges exclude their end, so neighbours do not overlap: 0 to 16 and a range starting at 16
// give false.
bool overlaps(uint64_t lo, uint64_t hi, uint64_t base, uint64_t size) { return lo < base + size && base < hi; }
}  // namespace

void Bus::map_host_memory(std::string name, std::span<uint8_t> bytes) {
    // The host address itself serves as the board address, so that pointers in the host build mean
    // the same on the bus. It must therefore fit 32 bits and stay clear of everything else mapped.
    const auto lo = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes.data()));
    const uint64_t hi = lo + bytes.size();
    bool clash = hi > (1ull << 32) || overlaps(lo, hi, kSdramBase, kSdramSize) ||
                 overlaps(lo, hi, kSramBase, kSramSize) || overlaps(lo, hi, kRomBase, kRomSize);
    for (const auto &[base, w] : windows_) clash = clash || overlaps(lo, hi, base, w.size);
    if (clash) {
        std::ostringstream what;
        what << name << " lies at host address 0x" << std::hex << lo
             << ", outside the 32-bit space or on top of the board's memories or device windows;"
                " the host build must be linked non-PIE";
        throw std::logic_error(what.str());
    }
    // The narrowing casts lose nothing, as the check above has bounded the range by 4 GiB.
    host_memory_.push_back(HostMemory{std::move(name), static_cast<uint32_t>(lo), static_cast<uint32_t>(bytes.size()),
                                      bytes.data()});
}

void Bus::unmap_host_memory(const std::string &name) {
    std::erase_if(host_memory_, [&](const HostMemory &m) { return m.name == name; });
}

// The whole access must lie in one block. The sums are 64-bit, as 4 bytes at 0xfffffffe would wrap
// to 2 and seem to fit. The pointer is good only until a block is added or removed.
Bus::HostMemory *Bus::host_memory_at(uint32_t addr, unsigned n) {
    for (HostMemory &m : host_memory_) {
        if (addr >= m.base && static_cast<uint64_t>(addr) + n <= static_cast<uint64_t>(m.base) + m.size) return &m;
    }
    return nullptr;
}

namespace {

enum class Refusal { None, NoRegister, Misaligned, Width, Lane, ReadOnly, WriteOnly };

// `external`: the register of a device on an external bank.
Refusal refusal(const Register *reg, uint32_t offset, unsigned size, bool write, bool external) {
    // The first rule broken is the one reported. This one has to come first, because the later
    // ones read the register.
    if (reg == nullptr) return Refusal::NoRegister;
    if (offset % size != 0) return Refusal::Misaligned;
    // A width in bytes is also its bit in the mask: a mask of 6 takes 2- and 4-byte accesses and
    // refuses single bytes.
    if ((reg->widths & size) == 0) return Refusal::Width;
    // A register of the chip answers at its own address (narrow accesses on
    // its low lanes); a range on the external bus anywhere inside it.
    if (!external ? offset != reg->offset : offset - reg->offset + size > reg->span) return Refusal::Lane;
    if (write && !reg->takes_writes()) return Refusal::ReadOnly;
    if (!write && !reg->takes_reads()) return Refusal::WriteOnly;
    return Refusal::None;
}

std::string widths_text(Widths w) {
    std::string text;
    for (unsigned size : {1u, 2u, 4u}) {
        if ((w & size) == 0) continue;
        if (!text.empty()) text += " or ";
        text += width_name(size);
    }
    return text;
}

// Only NoRegister may come with a null register; the width text dereferences it.
std::string reason(Refusal why, const Register *reg) {
    const std::string name = reg != nullptr ? std::string(reg->name) : "";
    switch (why) {
        case Refusal::NoRegister: return "no register there";
        case Refusal::Misaligned: return "not aligned to its size";
        case Refusal::Width: return name + " takes " + widths_text(reg->widths) + " accesses only";
        case Refusal::Lane: return name + " answers at its own address only";
        case Refusal::ReadOnly: return name + " is read-only";
        case Refusal::WriteOnly: return name + " is write-only";
        case Refusal::None: break;
    }
    return {};
}

std::string describe(const BusAccess &a, const Register *reg, uint32_t offset) {
    std::string text = std::string(width_name(a.size)) + (a.write ? " write of " + hex(a.value) : " read") + " at " +
                       hex(a.addr);
    if (reg != nullptr) {
        text += " (" + std::string(reg->name);
        // Shows how far into the register the access falls, which explains a refusal for the wrong
        // lane.
        if (offset != reg->offset) text += " + " + std::to_string(offset - reg->offset);
        text += ")";
    }
    text += a.pc ? " by the instruction at " + hex(*a.pc) : " by the host build";
    return text;
}

}  // namespace

void Bus::map(uint32_t base, uint32_t size, Device &device) {
    const std::string who(device.name());
    // Compares the last byte, not the end, so a window may reach right up to kDevicesEnd; the
    // 64-bit sum cannot wrap.
    if (base < kDevicesStart || static_cast<uint64_t>(base) + size - 1 > kDevicesEnd) {
        throw std::logic_error(who + ": window outside the device space");
    }
    for (const HostMemory &m : host_memory_) {
        if (overlaps(base, static_cast<uint64_t>(base) + size, m.base, m.size)) {
            throw std::logic_error(who + ": window on top of " + m.name);
        }
    }
    Window w{base, size, &device, device.registers(), {}};
    // Registers must be sorted and must not overlap, since register_at() finds them by binary
    // search.
    for (size_t i = 0; i < w.registers.size(); ++i) {
        const Register &r = w.registers[i];
        if (static_cast<uint64_t>(r.offset) + r.span > size ||
            (i > 0 && r.offset < w.registers[i - 1].offset + w.registers[i - 1].span)) {
            throw std::logic_error(who + ": register " + std::string(r.name) + " out of order or outside the window");
        }
    }
    constexpr uint32_t kIndexedWindow = 0x100;
    // Small windows get a table of permitted accesses per offset, with read widths in the low four
    // bits and write widths in the high four. A 2-byte register that can be read and written has
    // 0x22 at its offset, a read-only one 0x02. The entries come from refusal(), so table and
    // error messages follow the same rules. Larger windows leave the table empty.
    if (size <= kIndexedWindow) {
        w.permits.resize(size);
        for (uint32_t offset = 0; offset < size; ++offset) {
            const Register *reg = register_at(w, offset);
            for (unsigned n : {1u, 2u, 4u}) {
                if (refusal(reg, offset, n, false, external(w)) == Refusal::None) w.permits[offset] |= static_cast<uint8_t>(n);
                if (refusal(reg, offset, n, true, external(w)) == Refusal::None) {
                    w.permits[offset] |= static_cast<uint8_t>(n << 4);
                }
            }
        }
    }
    // The address is taken after the move into windows_, because the slots below keep pointers to
    // the stored window and not to the local one.
    Window &placed = windows_[base] = std::move(w);
    // Starts at the slot boundary at or below the base, so a window that begins in mid-slot claims
    // that slot too.
    for (uint64_t a = base & ~((1u << kSfrSlotBits) - 1); a < static_cast<uint64_t>(base) + size; a += 1u << kSfrSlotBits) {
        if (a < kSfrBase || a - kSfrBase >= uint64_t{kSfrSlots} << kSfrSlotBits) continue;
        Window *&slot = sfr_slots_[(a - kSfrBase) >> kSfrSlotBits];
        // The first window in a slot owns it; a second turns it into kShared, and it stays so for
        // a third. Lookups in shared slots fall back to the search in window_at().
        slot = slot == nullptr || slot == &placed ? &placed : kShared;
    }
}

std::optional<uint32_t> Bus::pc() const {
    if (!pc_source_) return std::nullopt;
    return pc_source_();
}

// An access that straddles the end of a memory belongs to none of them.
Ram *Bus::ram_at(uint32_t addr, unsigned n) {
    if (sdram_.contains(addr, n)) return &sdram_;
    if (sram_.contains(addr, n)) return &sram_;
    if (rom_.contains(addr, n)) return &rom_;
    return nullptr;
}

// Has an answer only while a device's read() or write() is running through device_load() or
// device_store(); otherwise it is empty.
std::string_view Bus::register_in_access() const {
    if (access_window_ == nullptr) return {};
    const Register *reg = register_at(*access_window_, access_offset_);
    return reg != nullptr ? reg->name : std::string_view{};
}

Bus::Window *Bus::window_at(uint32_t addr, uint32_t &offset) {
    // An address below kSfrBase wraps to a huge slot number, so one comparison rejects both sides.
    // An unshared slot settles the answer, even if it is that nothing is there.
    if (const uint32_t slot = (addr - kSfrBase) >> kSfrSlotBits; slot < kSfrSlots && sfr_slots_[slot] != kShared) {
        return sfr_window_at(addr, offset);
    }
    // Finds the first window above the address and steps back one. With windows of 0x20 bytes at
    // 0x100 and 0x200, address 0x210 gives the second at offset 0x10, and 0x250 lies past its end
    // and gives null. The offset is set only on a hit.
    auto it = windows_.upper_bound(addr);
    if (it == windows_.begin()) return nullptr;
    --it;
    if (addr - it->first >= it->second.size) return nullptr;
    offset = addr - it->first;
    return &it->second;
}

const Register *Bus::register_at(const Window &w, uint32_t offset) {
    auto it = std::upper_bound(w.registers.begin(), w.registers.end(), offset,
                               [](uint32_t off, const Register &r) { return off < r.offset; });
    if (it == w.registers.begin()) return nullptr;
    --it;
    // The nearest register below may end before the offset; a gap between registers gives null.
    return offset - it->offset < it->span ? &*it : nullptr;
}


// Works out the reason and logs it, so it has a side effect: call it once per access.
bool Bus::refused(const Window &w, uint32_t offset, unsigned size, bool write, uint32_t value) {
    const Register *reg = register_at(w, offset);
    const Refusal why = refusal(reg, offset, size, write, external(w));
    if (why == Refusal::None) return false;
    const BusAccess access{w.base + offset, size, write, write ? value : 0, pc()};
    log_.guest_error(std::string(w.device->name()),
                     describe(access, reg, offset) + ": " + reason(why, reg) + (write ? "; ignored" : "; nothing read"),
                     access);
    return true;
}

uint32_t Bus::device_load(Window &w, uint32_t offset, unsigned size) {
    // Refused accesses count as well.
    ++device_accesses_;
    if (!allowed(w, offset, size, false, 0)) {
        const Register *reg = register_at(w, offset);
        // A refused read still needs a value: the register's floating one, or 0 where there is no
        // register.
        return reg != nullptr ? reg->floating : 0;
    }
    // The outer access is saved and put back, because a device may cause another device access
    // from inside its own; register_in_access() then names the right register again.
    const Window *outer = std::exchange(access_window_, &w);
    const uint32_t outer_offset = std::exchange(access_offset_, offset);
    const uint32_t v = w.device->read(offset, size);
    access_window_ = outer;
    access_offset_ = outer_offset;
    // Runs after the device has acted and the access is closed, so it sees the finished state.
    if (observer_) observer_();
    return v;
}

void Bus::device_store(Window &w, uint32_t offset, unsigned size, uint32_t value) {
    ++device_accesses_;
    if (!allowed(w, offset, size, true, value)) return;
    // Taps see accepted writes only, and before the device acts on them.
    for (const auto &tap : write_taps_) tap(w.base + offset, value);
    const Window *outer = std::exchange(access_window_, &w);
    const uint32_t outer_offset = std::exchange(access_offset_, offset);
    w.device->write(offset, size, value);
    access_window_ = outer;
    access_offset_ = outer_offset;
    if (observer_) observer_();
}

unsigned Bus::narrower_bank(const Window &w, uint32_t offset, unsigned size, bool write, uint32_t value) {
    // With no width source set the bank counts as wide enough, and nothing is split. The result 0
    // means one whole access. Four bytes on a 2-byte bank return 2 and are logged as two cycles on
    // a 16-bit bus.
    const unsigned width = bank_width_ ? bank_width_(w.base + offset) : size;
    if (width >= size) return 0;
    const BusAccess access{w.base + offset, size, write, write ? value : 0, pc()};
    const Register *reg = register_at(w, offset);
    log_.guest_error(std::string(w.device->name()),
                     describe(access, reg, offset) + ": the bank's data bus is " + std::to_string(8 * width) +
                         " bits wide, so the memory controller makes it " + std::to_string(size / width) + " " +
                         std::string(width_name(width)) + " cycles at " + hex(w.base + offset) + ".." +
                         hex(w.base + offset + size - 1) + ", the lowest first",
                     access);
    return width;
}

uint32_t Bus::external_load(Window &w, uint32_t offset, unsigned size) {
    const unsigned width = narrower_bank(w, offset, size, false, 0);
    if (width == 0) return device_load(w, offset, size);
    uint32_t v = 0;
    for (unsigned part = 0; part < size; part += width) {
        // The lowest address supplies the lowest bits: 4 bytes over a 1-byte bank are shifted by
        // 0, 8, 16 and 24. Each part is checked by itself, so one may be refused while the others
        // go through.
        v |= device_load(w, offset + part, width) << (8 * part);
    }
    return v;
}

void Bus::external_store(Window &w, uint32_t offset, unsigned size, uint32_t value) {
    const unsigned width = narrower_bank(w, offset, size, true, value);
    if (width == 0) {
        device_store(w, offset, size, value);
        return;
    }
    // The 4-byte case avoids a shift by 32, which is undefined. Storing 0x11223344 over a 2-byte
    // bank writes 0x3344 first and 0x1122 two bytes further on.
    const uint32_t mask = width == 4 ? ~0u : (1u << (8 * width)) - 1;
    for (unsigned part = 0; part < size; part += width) {
        device_store(w, offset + part, width, (value >> (8 * part)) & mask);
    }
}

uint32_t Bus::load(uint32_t addr, unsigned size) {
    uint32_t offset = 0;
    // The slot table is one index, so it is tried first. Windows in shared slots and outside the
    // table are found by window_at() at the end.
    if (Window *w = sfr_window_at(addr, offset)) return device_load(*w, offset, size);
    if (Ram *ram = ram_at(addr, size)) {
        // Starts at zero because only `size` bytes are copied; narrow reads come out zero-extended
        // on a little-endian host.
        uint32_t v = 0;
        std::memcpy(&v, ram->host(addr), size);
        return v;
    }
    if (HostMemory *m = host_memory_at(addr, size)) {
        uint32_t v = 0;
        copy_raw(&v, m->data + (addr - m->base), size);
        return v;
    }
    if (Window *w = window_at(addr, offset)) {
        return external(*w) ? external_load(*w, offset, size) : device_load(*w, offset, size);
    }
    const BusAccess access{addr, size, false, 0, pc()};
    log_.guest_error("bus", describe(access, nullptr, 0) + ": nothing there", access);
    // Logged and then thrown: unlike a refused register access, there is no device that could give
    // a value.
    throw BusFault(addr, false, "bus fault: read at " + hex(addr));
}

// The whole span must lie in one memory. Device windows are not touched and nothing is logged, so
// a false result has no side effects.
bool Bus::read_memory(uint32_t addr, std::span<uint8_t> out) {
    const auto n = static_cast<unsigned>(out.size());
    if (Ram *ram = ram_at(addr, n)) {
        std::memcpy(out.data(), ram->host(addr), n);
        return true;
    }
    if (HostMemory *m = host_memory_at(addr, n)) {
        copy_raw(out.data(), m->data + (addr - m->base), n);
        return true;
    }
    return false;
}

void Bus::store(uint32_t addr, unsigned size, uint32_t value) {
    uint32_t offset = 0;
    if (Window *w = sfr_window_at(addr, offset)) {
        device_store(*w, offset, size, value);
        return;
    }
    if (Ram *ram = ram_at(addr, size)) {
        // A write to ROM is logged and dropped, not a bus fault.
        if (ram == &rom_) {
            log_.guest_error("bus", "write to ROM at " + hex(addr) + " ignored");
            return;
        }
        std::memcpy(ram->host(addr), &value, size);
        // The written bits are kept for RAM only; stores to host memory below leave no trace in
        // them.
        ram->mark_written(addr, size);
        return;
    }
    if (HostMemory *m = host_memory_at(addr, size)) {
        copy_raw(m->data + (addr - m->base), &value, size);
        return;
    }
    if (Window *w = window_at(addr, offset)) {
        if (external(*w)) {
            external_store(*w, offset, size, value);
        } else {
            device_store(*w, offset, size, value);
        }
        return;
    }
    const BusAccess access{addr, size, true, value, pc()};
    log_.guest_error("bus", describe(access, nullptr, 0) + ": nothing there", access);
    throw BusFault(addr, true, "bus fault: write at " + hex(addr));
}

Bus::DebugRead Bus::debug_load(uint32_t addr) {
    // Memory is read a byte at a time; the caller learns from the result which address and size it
    // got.
    if (ram_at(addr, 1) != nullptr || host_memory_at(addr, 1) != nullptr) return DebugRead{addr, 1, load(addr, 1)};
    uint32_t offset = 0;
    Window *w = window_at(addr, offset);
    if (w == nullptr) throw BusFault(addr, false, "nothing at " + hex(addr));
    const Register *reg = register_at(*w, offset);
    if (reg == nullptr) return DebugRead{addr, 1, 0};
    // The widest width it takes whose aligned access around addr lies in the register.
    for (unsigned size : {4u, 2u, 1u}) {
        // For an offset of 0x11 in a 2-byte register at 0x10, the 4-byte try does not fit and the
        // 2-byte try reads at 0x10. A 4-byte register is read from its start only: if it takes
        // just 2-byte accesses, offset 0x12 is not covered and ends at the floating value below.
        const uint32_t at = reg->span == 4 ? reg->offset : offset & ~(size - 1);
        if ((reg->widths & size) == 0 || at < reg->offset || at + size > reg->offset + reg->span ||
            offset - at >= size) {
            continue;
        }
        if (!reg->takes_reads()) return DebugRead{w->base + at, size, reg->floating};
        ++device_accesses_;
        // This is a real device read, with whatever effects reading has there. It bypasses the
        // permission log and leaves register_in_access() unset.
        const uint32_t v = w->device->read(at, size);
        if (observer_) observer_();
        return DebugRead{w->base + at, size, v};
    }
    return DebugRead{addr, 1, reg->floating};  // a byte off the lanes a narrow register answers on
}

void Bus::debug_store(uint32_t addr, unsigned size, uint32_t value) {
    if (Ram *ram = ram_at(addr, size)) {
        // Here the caller hears of the refusal, where store() would only log it.
        if (ram == &rom_) throw BusFault(addr, true, "the ROM at " + hex(addr) + " is read only");
        std::memcpy(ram->host(addr), &value, size);
        ram->mark_written(addr, size);
        return;
    }
    if (host_memory_at(addr, size) != nullptr) return store(addr, size, value);
    uint32_t offset = 0;
    Window *w = window_at(addr, offset);
    if (w == nullptr) throw BusFault(addr, true, "nothing at " + hex(addr));
    const Register *reg = register_at(*w, offset);
    // Applies the rules of a normal write, but throws the reason instead of logging it. The check
    // precedes the counter, so a refused write changes nothing. A write that passes goes to the
    // device whole, without bank splitting or taps.
    if (const Refusal why = refusal(reg, offset, size, true, external(*w)); why != Refusal::None) {
        throw BusFault(addr, true,
                       std::string(width_name(size)) + " write at " + hex(addr) + ": " + reason(why, reg) + "; not written");
    }
    ++device_accesses_;
    w->device->write(offset, size, value);
    if (observer_) observer_();
}

}  // namespace vboard
