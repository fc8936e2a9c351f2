// A predecoded instruction and the pages that cache them per address.
//
// Every instruction the core runs is decoded once into an Insn: the handler
// that executes it, its fields, and its cost in cycles as far as it is known
// before it runs (the fetch that follows it, internal cycles, the refill of a
// branch whose target is fixed). Entries live in pages of 4 KB of code, one
// page kind per state (1024 ARM words or 2048 Thumb halfwords); an entry not
// decoded yet (or invalidated by a write to its memory) holds the decoder.
#pragma once

#include <array>
#include <cstdint>

namespace vboard::arm7tdmi {

class Core;
struct Insn;

// Executes `ip` and returns the entry of the instruction that runs next.
using Handler = const Insn *(*)(Core &, const Insn *);

struct Insn {
    Handler exec;
    uint32_t op;     // the encoding
    uint32_t imm;    // immediate, offset or target, decoded
    uint16_t cycles; // cost when it executes, besides its data accesses
    uint8_t skip;    // cost when its condition fails (the next fetch)
    uint8_t cond;    // condition (ARM); kAlways for entries that are not instructions
    uint8_t rd, rn, rm, rs;
};
static_assert(sizeof(Insn) == 16 + sizeof(Handler));

inline constexpr uint8_t kAlways = 0xe;
inline constexpr unsigned kPageBits = 12;
inline constexpr uint32_t kPageSize = 1u << kPageBits;
// How many instructions after its own a predecoded entry may depend on.
inline constexpr uint32_t kLookAhead = 7;

// One more entry than the page holds: the last leads to the next page.
template <unsigned InsnBytes>
struct CodePage {
    static constexpr unsigned kEntries = kPageSize / InsnBytes;
    std::array<Insn, kEntries + 1> insn;
};
using ArmPage = CodePage<4>;
using ThumbPage = CodePage<2>;

}  // namespace vboard::arm7tdmi
