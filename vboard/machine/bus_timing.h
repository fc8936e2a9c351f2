// The bus timing of the address space, as the memory controller programs it
// and the core counts it: per 1 MB block, the cycles of one access of each
// width, non-sequential (N) and sequential (S), read and write.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vboard {

struct AccessCost {
    std::array<uint16_t, 3> n{1, 1, 1}, s{1, 1, 1};  // byte, halfword, word
};
struct RegionTiming {
    AccessCost read, write;
};

class BusTiming {
public:
    static constexpr unsigned kBlockBits = 20;
    static constexpr unsigned kBlocks = 1u << (32 - kBlockBits);

    BusTiming();
    // Gives [base, base + size) (multiples of 1 MB) the timing `t`.
    void set(uint32_t base, uint64_t size, const RegionTiming &t);
    const RegionTiming &at(uint32_t addr) const { return regions_[block_[addr >> kBlockBits]]; }
    // The timing of all of [base, base + size), or nullptr where it varies.
    const RegionTiming *uniform(uint32_t base, uint32_t size) const;

private:
    std::array<uint8_t, kBlocks> block_{};
    std::vector<RegionTiming> regions_;
};

}  // namespace vboard
