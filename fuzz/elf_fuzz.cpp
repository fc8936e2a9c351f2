// The board-image reader on any file: an image whose segments hold no more
// file bytes than memory bytes and can be read back at their load address,
// or ElfError naming the file.
#include "elf.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::InputFile file("input.elf");
    const std::filesystem::path &path = file.write(data, size);
    try {
        const vboard::ElfImage image = vboard::read_elf(path);
        for (const vboard::ElfSegment &seg : image.segments) {
            if (seg.data.size() > seg.memsz) {
                std::fprintf(stderr, "a segment with more file bytes than memory bytes\n");
                std::abort();
            }
            if (seg.data.empty()) continue;
            const auto n = static_cast<uint32_t>(seg.data.size());
            if (image.load_bytes(seg.paddr, n).size() != n) {
                std::fprintf(stderr, "a segment not found at its load address\n");
                std::abort();
            }
        }
    } catch (const vboard::ElfError &e) {
        if (!std::string(e.what()).starts_with(path.string() + ": ")) {
            std::fprintf(stderr, "a message without the file's name: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
