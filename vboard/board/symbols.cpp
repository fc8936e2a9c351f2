/*
 * Answers lookups about the image's addresses by binary search, so the tables must already be
 * sorted. An address lookup finds the first entry past the PC and steps back to the one that could
 * hold it. describe() joins the function and the line into one text, its path shortened by
 * shown_file().
 */
#include "board/symbols.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace vboard {

std::string Symbols::shown_file(const std::string &file) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec || file.empty() || file.front() != '/') return file;
    const std::filesystem::path rel = std::filesystem::path(file).lexically_relative(here);
    if (!rel.empty() && *rel.begin() != "..") return rel.string();
    // Compiled in another tree (an object another clone left in the compiler cache): from the firmware's folder on.
    if (const size_t at = file.rfind("/firmware/"); at != std::string::npos) return file.substr(at + 1);
    return file;
}

const Symbols::Function *Symbols::function_at(uint32_t pc) const {
    auto it = std::upper_bound(functions_.begin(), functions_.end(), pc,
                               [](uint32_t a, const Function &f) { return a < f.addr; });
    while (it != functions_.begin()) {
        --it;
        // A function of size 0 covers just its own address: one at 0x100 matches 0x100 but not
        // 0x102, and the search then goes on to the entry before it.
        if (pc - it->addr < std::max<uint32_t>(it->size, 1)) return &*it;
        if (it->size != 0) break;  // sized functions do not nest
    }
    return nullptr;
}

std::optional<Symbols::Line> Symbols::line_at(uint32_t pc) const {
    // Inlined calls are asked before the rows, so that inside one the line of the call wins over
    // the row's own line.
    if (auto in = std::upper_bound(inlined_.begin(), inlined_.end(), pc,
                                   [](uint32_t a, const Inlined &i) { return a < i.low; });
        in != inlined_.begin()) {
        --in;
        if (pc < in->high) return Line{files_[in->file], in->line};
    }
    auto it = std::upper_bound(rows_.begin(), rows_.end(), pc, [](uint32_t a, const Row &r) { return a < r.addr; });
    if (it == rows_.begin()) return std::nullopt;
    --it;
    // An end row closes a sequence, so a PC from here to the next row lies in a gap without a
    // line.
    if (it->end) return std::nullopt;
    return Line{files_[it->file], it->line};
}

std::vector<Symbols::Line> Symbols::lines() const {
    // Ordered by index into files_, not by path; many rows of one line collapse into one entry.
    std::set<std::pair<uint32_t, unsigned>> seen;
    for (const Row &r : rows_) {
        if (!r.end) seen.emplace(r.file, r.line);
    }
    std::vector<Line> out;
    for (const auto &[file, line] : seen) out.push_back(Line{files_[file], line});
    return out;
}

std::optional<uint32_t> Symbols::address_of(std::string_view name) const {
    auto it = std::lower_bound(names_.begin(), names_.end(), name,
                               [](const auto &p, std::string_view n) { return std::string_view(p.first) < n; });
    if (it == names_.end() || it->first != name) return std::nullopt;
    return it->second;
}

std::string Symbols::describe(uint32_t pc) const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", pc);
    std::string out = buf;
    if (const Function *f = function_at(pc)) out += " in " + f->name;
    if (auto l = line_at(pc)) out += " at " + shown_file(l->file) + ":" + std::to_string(l->line);
    return out;
}

}  // namespace vboard
