// The board-image reader on any file: an image whose segments hold no more
// file bytes than memory bytes and can be read back at their load address,
// or ElfError naming the file.
#include "board/elf.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::InputFile file("input.elf");
    const std::filesystem::path &path = file.write(data, size);
    fuzz::reads_or_names_it<vboard::ElfError>(path, [&] {
        const vboard::ElfImage image = vboard::read_elf(path);
        for (const vboard::ElfSegment &seg : image.segments) {
            if (seg.data.size() > seg.memsz) fuzz::broken("a segment with more file bytes than memory bytes");
            const auto n = static_cast<uint32_t>(seg.data.size());
            if (n != 0 && image.load_bytes(seg.paddr, n).size() != n) fuzz::broken("a segment not found at its load address");
        }
    });
    file.nothing_outside();
    return 0;
}
