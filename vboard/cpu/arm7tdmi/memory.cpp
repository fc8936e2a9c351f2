/*
 * Rebuilds the per-page flag bytes of a region from its writable and trapped state and the current
 * watchpoints, keeping the code and unwritten marks.
 */
#include "cpu/arm7tdmi/memory.h"

namespace vboard::arm7tdmi {

void Region::recompute_flags(std::span<const Watchpoint> watchpoints) {
    for (size_t page = 0; page < flags.size(); ++page) {
        uint8_t f = static_cast<uint8_t>(flags[page] & (kCode | kUnwritten));
        if (!writable) f |= kReadOnly;
        if (trapped) f |= kTrap;
        // 64-bit bounds keep a page or watchpoint that ends at 0x100000000 from wrapping to 0 and
        // missing the overlap.
        const uint64_t lo = base + (static_cast<uint64_t>(page) << kPageBits), hi = lo + kPageSize;
        for (const Watchpoint &w : watchpoints) {
            if (w.addr < hi && lo < static_cast<uint64_t>(w.addr) + w.size) {
                if ((static_cast<unsigned>(w.kind) & static_cast<unsigned>(WatchKind::Read)) != 0) f |= kWatchRead;
                if ((static_cast<unsigned>(w.kind) & static_cast<unsigned>(WatchKind::Write)) != 0) f |= kWatchWrite;
            }
        }
        flags[page] = f;
    }
}

}  // namespace vboard::arm7tdmi
