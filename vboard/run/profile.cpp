/*
 * Books the core's running counters to addresses: at each callback from the core, what was added
 * since the last one goes to the instruction that ran before. The last counters seen are the
 * shared mark, and the call stack measures inclusive costs against the same mark, so it must move
 * before a frame is opened or closed. finish() closes what is open and gathers the per-address
 * costs; the three reports read only that result and the calls, so they come after it. Two of them
 * first sum addresses into functions and source lines.
 */
#include "run/profile.h"

#include "machine/bus.h"
#include "cpu/arm_cpu.h"
#include "machine/log.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace vboard {

using arm7tdmi::Exception;

// The page table has one pointer for each page of the 32-bit address space, so slot() needs no
// bounds check; the pages themselves are made on first use.
Profile::Profile(ArmCpu &cpu, Bus &bus)
    : cpu_(cpu),
      core_(cpu.core()),
      no_bus_(std::make_unique<arm7tdmi::EmptyBus>()),
      ideal_(std::make_unique<arm7tdmi::Core>(*no_bus_)),
      pages_(size_t{1} << (32 - arm7tdmi::kPageBits)) {
    ideal_->map(Bus::kSdramBase, bus.sdram().bytes(), false);
    ideal_->map(Bus::kSramBase, bus.sram().bytes(), false);
    ideal_->map(Bus::kRomBase, bus.rom().bytes(), false);
    ideal_->set_timing(BusTiming{});  // one cycle an access, everywhere
    // Last, so that no callback can decode through ideal_ before its memory is mapped.
    cpu_.set_observer(this);
}

Profile::~Profile() { cpu_.set_observer(nullptr); }

// The core's wait count lacks the waits of predecoded fetches, so they are added here, just as
// instruction() does; the two must agree, as both are compared with last_costs_.
Profile::Costs Profile::now() const {
    return {core_.instructions(), core_.cycles(), core_.wait_cycles() + fetch_waits_};
}

// One slot a halfword, to fit Thumb code: offset 6 in a page is slot 3, and ARM code uses every
// second slot. A page is not moved or freed while the profile lives, so last_ may point into it.
Profile::Slot &Profile::slot(uint32_t pc) {
    std::unique_ptr<Page> &p = pages_[pc >> arm7tdmi::kPageBits];
    if (!p) [[unlikely]] p = std::make_unique<Page>();
    return p->slot[(pc & (arm7tdmi::kPageSize - 1)) >> 1];
}

// Moving the mark along with the charge means no cost is booked twice; a second call with
// unchanged counters adds nothing.
void Profile::settle() {
    const Costs n = now();
    for (unsigned e = 0; e < kEvents; ++e) last_->self[e] += n[e] - last_costs_[e];
    last_costs_ = n;
}

// Runs before the cost of the instruction at `pc` is in the counters, so the difference belongs to
// the one before it.
void Profile::instruction(uint32_t pc, const arm7tdmi::Insn &insn, bool executed, uint64_t ir, uint64_t cy,
                          uint64_t waits) {
    const uint64_t wt = waits + fetch_waits_;
    Slot &s = slot(pc);
    Slot &to = entering_ ? s : *last_;  // an exception's entry is the handler's
    to.self[kInstructions] += ir - last_costs_[kInstructions];
    to.self[kCycles] += cy - last_costs_[kCycles];
    to.self[kWaits] += wt - last_costs_[kWaits];
    last_costs_ = {ir, cy, wt};
    // Not the address right behind the last instruction, so control moved: 0x8004 after an ARM
    // instruction at 0x8000 is no jump, 0x8010 is. It must come after last_costs_ is updated,
    // which new frames start from, and before last_pc_ is overwritten, which is the call site.
    if (pc != last_pc_ + last_size_ || entering_) [[unlikely]] jumped(pc);
    if (executed) {
        // The decoding is kept for as long as the opcode at this address stays the same; code
        // loaded over it is decoded again. An entry of 5 cycles that costs 1 on ideal memory has 4
        // fetch waits, and the min keeps the unsigned difference from going below zero.
        if (!s.known || s.op != insn.op) [[unlikely]] {
            s.fetch_waits = static_cast<uint16_t>(insn.cycles - std::min(ideal_->decoded(pc, core_.thumb()).cycles, insn.cycles));
            s.op = insn.op;
            s.known = true;
        }
        // Added after the mark was taken, so these waits fall into the next difference and are
        // charged to this instruction.
        fetch_waits_ += s.fetch_waits;
    }
    last_ = &s;
    last_pc_ = pc;
    last_size_ = core_.thumb() ? 2 : 4;
}

// Sorts a break in the sequence into an exception's entry, a return or a call; any other branch
// leaves the stack alone. When the stack grows past its limit the oldest 2048 frames are dropped,
// and their calls are not recorded.
void Profile::jumped(uint32_t pc) {
    if (entering_) {
        // Starts from the costs saved in exception(), so the cycles of the entry itself are inside
        // the frame.
        stack_.push_back({last_pc_, pc, entering_ret_, true, entering_costs_, excluded_});
        entering_ = false;
    } else {
        bool returned = false;
        // Several frames can end at one address: an IRQ taken just after a function returned,
        // before the instruction there ran, has the same return address as the call. The handler's
        // frame is on top and goes first, so its cost is already excluded when the call is closed.
        while (!stack_.empty() && pc == stack_.back().ret) {
            pop();
            returned = true;
        }
        const uint32_t lr = core_.reg(14);
        // Bit 0 of LR only tells the Thumb state and is masked off: the second half of a Thumb BL
        // at 0x8002 leaves 0x8005, which matches 0x8002 + 2. A jump that has just closed a frame
        // is not counted as a call too.
        if (!returned && (lr & ~1u) == last_pc_ + last_size_) {
            stack_.push_back({last_pc_, pc, lr & ~1u, false, last_costs_, excluded_});
        }
    }
    // Frames that never return (a reset, a jump out of a handler) do not pile up.
    if (stack_.size() > 4096) stack_.erase(stack_.begin(), stack_.begin() + 2048);
}

void Profile::exception(Exception e, uint32_t at) {
    // First, so that the interrupted code is charged up to this point and the handler with what
    // follows.
    settle();
    if (e == Exception::Reset) stack_.clear();
    const uint32_t size = core_.thumb() ? 2 : 4;
    // These come back to `at` itself, the others behind it: an IRQ at 0x8000 returns to 0x8000, a
    // software interrupt there in ARM state to 0x8004.
    const bool resumes = e == Exception::Irq || e == Exception::Fiq || e == Exception::PrefetchAbort;
    // The handler's address is known only at its first instruction, so the frame waits in these
    // fields until jumped() pushes it.
    entering_ = true;
    entering_ret_ = resumes ? at : at + size;
    entering_costs_ = last_costs_;  // the entry's cycles are the handler's
}

// The cost since the entry less what handlers took meanwhile: entered at 1000 cycles and left at
// 1500, with the excluded cycles grown from 40 to 140, a call cost 400.
void Profile::pop() {
    const Frame f = stack_.back();
    stack_.pop_back();
    Costs inclusive{};
    for (unsigned e = 0; e < kEvents; ++e) {
        inclusive[e] = (last_costs_[e] - f.at_entry[e]) - (excluded_[e] - f.excluded_at_entry[e]);
    }
    if (f.exception) {
        // A nested handler has already added its share, so only the rest is added: 100 cycles with
        // 30 in an inner handler add 70, and the code outside leaves out exactly 100.
        for (unsigned e = 0; e < kEvents; ++e) excluded_[e] += inclusive[e];
        return;
    }
    Call &c = calls_[{f.site, f.target}];
    ++c.count;
    for (unsigned e = 0; e < kEvents; ++e) c.inclusive[e] += inclusive[e];
}

void Profile::finish() {
    settle();
    while (!stack_.empty()) pop();
    // What runs after this goes to the spare slot, which is not part of by_address_.
    last_ = &spare_;
    by_address_.clear();
    for (size_t n = 0; n < pages_.size(); ++n) {
        if (!pages_[n]) continue;
        for (size_t i = 0; i < pages_[n]->slot.size(); ++i) {
            const Costs &c = pages_[n]->slot[i].self;
            if (c[kInstructions] != 0 || c[kCycles] != 0) {
                // The reverse of slot(): page number and halfword index back to the address.
                by_address_[static_cast<uint32_t>((n << arm7tdmi::kPageBits) + 2 * i)] = c;
            }
        }
    }
}

// Sums what finish() gathered, so it is zero before that and leaves out the spare slot's costs.
Profile::Costs Profile::total() const {
    Costs t{};
    for (const auto &[pc, c] : by_address_) {
        for (unsigned e = 0; e < kEvents; ++e) t[e] += c[e];
    }
    return t;
}

// ---- outputs -----------------------------------------------------------------

namespace {

// Where a cost lands in the outputs: a function (or a stretch of memory
// without one) and a source line.
struct Place {
    std::string function;
    std::string fn_file;  // the file of the function's entry
    std::string file;
    // 0 when the line table has nothing for the address.
    uint32_t line;
};

// Rounds down to 4 KB, so that code without symbols gathers in one entry for each such stretch and
// not one for each address.
std::string unnamed(uint32_t pc) {
    return pc < Bus::kSdramBase ? "(boot ROM)" : "(no symbol at " + hex(pc & ~0xfffu) + ")";
}

Place place_of(const Symbols &symbols, uint32_t pc) {
    Place p;
    const Symbols::Function *f = symbols.function_at(pc);
    p.function = f != nullptr ? f->name : unnamed(pc);
    // The function's file is that of its entry, as a single instruction may come from another
    // file, such as an inline function in a header.
    const auto entry = symbols.line_at(f != nullptr ? f->addr : pc);
    p.fn_file = entry ? entry->file : "???";
    const auto l = symbols.line_at(pc);
    p.file = l ? l->file : p.fn_file;
    p.line = l ? l->line : 0;
    return p;
}

void add(Profile::Costs &to, const Profile::Costs &c) {
    for (unsigned e = 0; e < Profile::kEvents; ++e) to[e] += c[e];
}

// In the order of Event, which the "events:" line of callgrind() must match.
std::string costs_text(const Profile::Costs &c) {
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

struct FunctionCosts {
    std::string file;
    std::map<std::pair<std::string, uint32_t>, Profile::Costs> lines;  // (file, line)
    struct Out {
        std::string callee, callee_file;
        uint32_t callee_line;
        std::string file;
        uint32_t line;
        bool operator<(const Out &o) const {
            return std::tie(callee, callee_file, callee_line, file, line) <
                   std::tie(o.callee, o.callee_file, o.callee_line, o.file, o.line);
        }
    };
    std::map<Out, Profile::Call> calls;
    Profile::Costs self{};
    Profile::Costs callees{};  // inclusive costs of calls to other functions
};

std::map<std::string, FunctionCosts> by_function(const Profile &p, const Symbols &symbols) {
    std::map<std::string, FunctionCosts> fns;
    for (const auto &[pc, c] : p.by_address()) {
        const Place at = place_of(symbols, pc);
        FunctionCosts &f = fns[at.function];
        f.file = at.fn_file;
        add(f.lines[{at.file, at.line}], c);
        add(f.self, c);
    }
    for (const auto &[key, call] : p.calls()) {
        const Place site = place_of(symbols, key.first), target = place_of(symbols, key.second);
        FunctionCosts &f = fns[site.function];
        // A function may have calls but no costs of its own in the table, and then no file yet.
        if (f.file.empty()) f.file = site.fn_file;
        Profile::Call &c = f.calls[{target.function, target.fn_file, target.line, site.file, site.line}];
        c.count += call.count;
        add(c.inclusive, call.inclusive);
        // A function's calls to itself are left out, as their cost is in its self cost already: of
        // 100 cycles, 40 spent in the inner call, adding them would show 140.
        if (target.function != site.function) add(f.callees, call.inclusive);
    }
    return fns;
}

}  // namespace

std::string Profile::callgrind(const Symbols &symbols, const std::string &command) const {
    std::ostringstream o;
    o << "# callgrind format\nversion: 1\ncreator: kuvo-run\ncmd: " << command << "\npart: 1\n\n";
    o << "event: Ir : Instructions\nevent: Cycles : Core cycles\nevent: Waits : Memory wait cycles\n";
    o << "events: Ir Cycles Waits\nsummary: " << costs_text(total()) << "\n\n";
    for (const auto &[name, f] : by_function(*this, symbols)) {
        o << "fl=" << f.file << "\nfn=" << name << "\n";
        std::string file = f.file;
        // In callgrind's format a file stays in force until changed, so "fi=" is written only when
        // the file differs from the last one; each function starts again from its "fl=".
        const auto switch_to = [&](const std::string &to) {
            if (to != file) o << "fi=" << to << "\n";
            file = to;
        };
        for (const auto &[where, c] : f.lines) {
            switch_to(where.first);
            o << where.second << " " << costs_text(c) << "\n";
        }
        for (const auto &[out, call] : f.calls) {
            switch_to(out.file);
            // The line after "calls=" must be the call's own source line with its inclusive cost.
            o << "cfi=" << out.callee_file << "\ncfn=" << out.callee << "\ncalls=" << call.count << " "
              << out.callee_line << "\n"
              << out.line << " " << costs_text(call.inclusive) << "\n";
        }
        o << "\n";
    }
    o << "totals: " << costs_text(total()) << "\n";
    return o.str();
}

std::string Profile::lcov(const Symbols &symbols) const {
    // Every line the line table has, with how often its instructions ran (the
    // most of any of them).
    std::map<std::string, std::map<uint32_t, uint64_t>> lines;
    for (const Symbols::Line &l : symbols.lines()) {
        if (l.line != 0) lines[l.file].try_emplace(l.line, 0);
    }
    for (const auto &[pc, c] : by_address_) {
        if (const auto l = symbols.line_at(pc)) {
            uint64_t &n = lines[l->file][l->line];
            // The maximum and not the sum: a line of four instructions passed five times counts 5,
            // not 20.
            n = std::max(n, c[kInstructions]);
        }
    }
    std::ostringstream o;
    for (const auto &[file, counts] : lines) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;  // a library's, not in this tree
        o << "TN:\nSF:" << file << "\n";
        unsigned found = 0, hit = 0;
        for (const Symbols::Function &f : symbols.functions()) {
            const auto l = symbols.line_at(f.addr);
            if (!l || l->file != file) continue;
            const auto it = by_address_.find(f.addr);
            // The count of the entry instruction stands for the number of calls.
            const uint64_t n = it != by_address_.end() ? it->second[kInstructions] : 0;
            o << "FN:" << l->line << "," << f.name << "\nFNDA:" << n << "," << f.name << "\n";
            ++found;
            if (n != 0) ++hit;
        }
        o << "FNF:" << found << "\nFNH:" << hit << "\n";
        unsigned lines_hit = 0;
        for (const auto &[line, n] : counts) {
            o << "DA:" << line << "," << n << "\n";
            if (n != 0) ++lines_hit;
        }
        o << "LF:" << counts.size() << "\nLH:" << lines_hit << "\nend_of_record\n";
    }
    return o.str();
}

std::string Profile::top10(const Symbols &symbols) const {
    const auto fns = by_function(*this, symbols);
    std::vector<std::pair<std::string, const FunctionCosts *>> order;
    // Points into `fns`, which must outlive `order`.
    for (const auto &[name, f] : fns) order.emplace_back(name, &f);
    // Stable, so functions with equal cycles stay in name order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.second->self[kCycles] > b.second->self[kCycles]; });
    const Costs t = total();
    const auto share = [&](uint64_t v) { return t[kCycles] != 0 ? 100.0 * static_cast<double>(v) / t[kCycles] : 0.0; };
    std::ostringstream o;
    char line[512];
    std::snprintf(line, sizeof line, "profile: %llu instructions, %llu core cycles, %llu of them memory waits\n",
                  static_cast<unsigned long long>(t[kInstructions]), static_cast<unsigned long long>(t[kCycles]),
                  static_cast<unsigned long long>(t[kWaits]));
    o << line;
    std::snprintf(line, sizeof line, "%14s %6s %14s %6s %13s %6s  %s\n", "cycles", "%", "inclusive", "%", "instructions",
                  "waits", "function");
    o << line;
    for (size_t i = 0; i < std::min<size_t>(10, order.size()); ++i) {
        const FunctionCosts &f = *order[i].second;
        const uint64_t incl = f.self[kCycles] + f.callees[kCycles];
        // A share of the function's own cycles, unlike the other two percentages, which are of the
        // whole run.
        const double waits = f.self[kCycles] != 0 ? 100.0 * static_cast<double>(f.self[kWaits]) / f.self[kCycles] : 0;
        std::snprintf(line, sizeof line, "%14llu %5.1f%% %14llu %5.1f%% %13llu %5.1f%%  %s\n",
                      static_cast<unsigned long long>(f.self[kCycles]), share(f.self[kCycles]),
                      static_cast<unsigned long long>(incl), share(incl),
                      static_cast<unsigned long long>(f.self[kInstructions]), waits, order[i].first.c_str());
        o << line;
    }
    return o.str();
}

}  // namespace vboard
