/*
 * Saves the firmware's initialised sections once, at program start, and writes them back on each
 * restore(), while zero-initialised sections are simply cleared. capture() builds the list of
 * sections that restore() and linked() then work from.
 */
#include "board/firmware_state.h"

#include <cstddef>
#include <vector>

extern "C" {
// The linker defines these bounds for a section whose name is a C identifier. Being weak, they are
// null instead of a link error when the section is absent.
extern char __start_kuvo_fw_data[] __attribute__((weak));
extern char __stop_kuvo_fw_data[] __attribute__((weak));
extern char __start_kuvo_fw_spdata[] __attribute__((weak));
extern char __stop_kuvo_fw_spdata[] __attribute__((weak));
extern char __start_kuvo_fw_bss[] __attribute__((weak));
extern char __stop_kuvo_fw_bss[] __attribute__((weak));
extern char __start_kuvo_fw_lcdbuffer[] __attribute__((weak));
extern char __stop_kuvo_fw_lcdbuffer[] __attribute__((weak));
}

namespace vboard::firmware_state {

namespace {

// The sections hold many globals with sanitizer redzones between them; they
// are copied as raw bytes.
__attribute__((no_sanitize("address"))) void copy_bytes(char *dst, const char *src, size_t n) {
    // A plain loop, since AddressSanitizer intercepts memcpy and would report the redzones.
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

__attribute__((no_sanitize("address"))) void zero_bytes(char *dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = 0;
}

struct Section {
    char *start;
    char *stop;
    std::vector<char> initial;  // empty for zero-initialised sections
    bool zero;
};

std::vector<Section> capture() {
    std::vector<Section> sections;
    auto add = [&](char *start, char *stop, bool zero) {
        // An absent or empty section is left out, which is what linked() tests.
        if (start == nullptr || stop == nullptr || stop <= start) return;
        Section s{start, stop, {}, zero};
        if (!zero) {
            s.initial.resize(static_cast<size_t>(stop - start));
            copy_bytes(s.initial.data(), start, s.initial.size());
        }
        sections.push_back(std::move(s));
    };
    add(__start_kuvo_fw_data, __stop_kuvo_fw_data, false);
    add(__start_kuvo_fw_spdata, __stop_kuvo_fw_spdata, false);
    add(__start_kuvo_fw_bss, __stop_kuvo_fw_bss, true);
    add(__start_kuvo_fw_lcdbuffer, __stop_kuvo_fw_lcdbuffer, true);
    return sections;
}

// Taken during static initialisation, before any firmware code can run.
std::vector<Section> &sections() {
    // Captured at the first call, so the result does not depend on initialisation order between
    // files.
    static std::vector<Section> s = capture();
    return s;
}
// Forces that first call at start-up; otherwise the first restore() would capture data the
// firmware had already changed.
[[maybe_unused]] const bool captured_at_load = (sections(), true);

}  // namespace

void restore() {
    for (Section &s : sections()) {
        if (s.zero) {
            zero_bytes(s.start, static_cast<size_t>(s.stop - s.start));
        } else {
            copy_bytes(s.start, s.initial.data(), s.initial.size());
        }
    }
}

bool linked() { return !sections().empty(); }

// A view of the live section, not a copy: restore() zeroes what it shows.
std::span<uint8_t> lcd_buffer_section() {
    char *start = __start_kuvo_fw_lcdbuffer, *stop = __stop_kuvo_fw_lcdbuffer;
    if (start == nullptr || stop <= start) return {};
    return {reinterpret_cast<uint8_t *>(start), static_cast<size_t>(stop - start)};
}

}  // namespace vboard::firmware_state
