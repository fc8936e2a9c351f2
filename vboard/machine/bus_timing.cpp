/*
 * Maps each 1 MB block to a byte index into a table of distinct timings, so at() is two array
 * reads and blocks with equal timing share an index.
 */
#include "machine/bus_timing.h"

#include <algorithm>
#include <stdexcept>

namespace vboard {

// Entry 0 holds the default one-cycle costs, and the zeroed block table already points every block
// at it.
BusTiming::BusTiming() : regions_(1) {}

void BusTiming::set(uint32_t base, uint64_t size, const RegionTiming &t) {
    constexpr uint64_t kBlock = 1ull << kBlockBits;
    if (base % kBlock != 0 || size % kBlock != 0 || base + size > (1ull << 32)) {
        throw std::logic_error("bus timing: a region must cover whole megabytes of the address space");
    }
    auto same = [&t](const RegionTiming &r) {
        return r.read.n == t.read.n && r.read.s == t.read.s && r.write.n == t.write.n && r.write.s == t.write.s;
    };
    auto it = std::find_if(regions_.begin(), regions_.end(), same);
    if (it == regions_.end()) {
        // A block's index is one byte, 0 to 255.
        if (regions_.size() == 256) throw std::logic_error("bus timing: too many distinct regions");
        regions_.push_back(t);
        it = regions_.end() - 1;
    }
    const auto index = static_cast<uint8_t>(it - regions_.begin());
    std::fill_n(block_.begin() + (base >> kBlockBits), size >> kBlockBits, index);
}

// Equal timings share an index, so comparing indices is enough: 8 MB at 0x0c000000 compares blocks
// 0xc0 to 0xc7.
const RegionTiming *BusTiming::uniform(uint32_t base, uint32_t size) const {
    const uint32_t first = base >> kBlockBits, last = (base + size - 1) >> kBlockBits;
    for (uint32_t b = first + 1; b <= last; ++b) {
        if (block_[b] != block_[first]) return nullptr;
    }
    return &regions_[block_[first]];
}

}  // namespace vboard
