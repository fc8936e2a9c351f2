/*
 * Runs the ARM core in stretches between the points where the rest of the machine can affect it.
 * go() lets the core run up to a cycle limit taken from the clock's next event. Device accesses
 * come back in through read() and write(), which first bring the clock up to the core's cycles and
 * afterwards refresh interrupt lines, timing and limit. Time is derived from base_time_,
 * base_cycles_ and base_mclk_, so a clock moved while the core stands still needs a rebase().
 * Reasons to stop are kept as flags while the core runs, and finished() turns them into an Outcome
 * before the next stretch.
 */
#include "cpu/arm_cpu.h"

#include "board/board.h"
#include "cpu/boot_rom.h"
#include "machine/log.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

namespace vboard {

using arm7tdmi::Exit;

// core_ receives *this while image_, poll_ and the other members declared after it are not yet
// constructed. Mapping and reset therefore wait for the constructor's body.
ArmCpu::ArmCpu(Board &board)
    : board_(board),
      clock_(board.clock),
      bus_(board.bus),
      intc_(board.intc),
      memctl_(board.memctl),
      log_(board.log),
      core_(*this) {
    core_.map(Bus::kSdramBase, bus_.sdram().bytes(), true);
    core_.map(Bus::kSramBase, bus_.sram().bytes(), true);
    core_.map(Bus::kRomBase, bus_.rom().bytes(), false);
    // No image is loaded yet, so the boot ROM is built for entry_'s default value until load()
    // sets another.
    reset_core();
    bus_.set_pc_source([this] { return core_.pc(); });  // the instruction making a device access
}

// The bus outlives this object and its PC source captures this, so it has to be taken away here.
ArmCpu::~ArmCpu() { bus_.set_pc_source({}); }

void ArmCpu::load(const ElfImage &image) {
    // All segments are checked before any member or memory changes, so a throw leaves the
    // previously loaded image in force.
    for (const ElfSegment &s : image.segments) {
        // The larger of both sizes counts, so that a zero-filled tail must fit as well: 0x100
        // bytes of data with a memsz of 0x180 is checked as 0x180 bytes.
        const auto bytes = static_cast<uint32_t>(std::max<size_t>(s.memsz, s.data.size()));
        if (bytes == 0) continue;
        const Ram *ram = bus_.ram_at(s.paddr, bytes);
        // ram_at() can also answer with the ROM, which reset_core() fills with the boot code, so a
        // segment there is refused too.
        if (ram == nullptr || ram == &bus_.rom()) {
            throw ElfError("segment loaded at " + hex(s.paddr) + " (" + std::to_string(bytes) +
                           " bytes) does not fit the board's SDRAM (" + hex(Bus::kSdramBase) + ", 8 MB) or SRAM (" +
                           hex(Bus::kSramBase) + ", 8 KB)");
        }
    }
    image_ = image;
    entry_ = image.entry;
    // The code is what runs at its link address: the sections the link allocated as instructions.
    code_.clear();
    // Both flags are required: 0x6 passes, while 0x3 (writable data) and 0x2 (constants) do not.
    // Empty sections are dropped because they can contain no address.
    std::copy_if(image.sections.begin(), image.sections.end(), std::back_inserter(code_), [](const ElfSection &s) {
        constexpr uint32_t kAlloc = 0x2, kExecInstr = 0x4;  // SHF_ALLOC, SHF_EXECINSTR
        return (s.flags & kAlloc) != 0 && (s.flags & kExecInstr) != 0 && s.size != 0;
    });
    // Each mode's stack grows down from its top to its own bottom where the
    // image names one, else to the next mode's top (kuvo.ld).
    stacks_.clear();
    struct Named {
        uint32_t mode;
        const char *top, *bottom;
    };
    // The order of the rows matters, because a row without a bottom symbol ends at the top of the
    // row after it. With _fiq_stack_top at 0x0c7ff000 and _abort_stack_top at 0x0c7fec00, FIQ mode
    // gets [0x0c7fec00, 0x0c7ff000]. The last row has no successor and depends on its own bottom
    // symbol.
    const Named named[] = {{0x12, "_irq_stack_top", "_irq_stack_bottom"}, {0x11, "_fiq_stack_top", nullptr},
                           {0x17, "_abort_stack_top", nullptr},           {0x1b, "_undef_stack_top", nullptr},
                           {0x13, "_svc_stack_top", "_stack_bottom"}};
    for (size_t i = 0; i < std::size(named); ++i) {
        const auto top = image.symbol(named[i].top);
        auto low = named[i].bottom != nullptr ? image.symbol(named[i].bottom) : std::nullopt;
        if (!low && i + 1 < std::size(named)) low = image.symbol(named[i + 1].top);
        // A mode whose symbols are missing or give an empty range gets no entry, and check_stack()
        // then says nothing about it.
        if (top && low && *low < *top) stacks_.push_back(Stack{named[i].mode, *low, *top});
    }
    // Memory comes first: reset_core() afterwards drops predecoded code and marks the pages
    // according to what the image has written.
    write_image();
    reset_core();
}

// Relies on load() having checked each segment, which is why ram_at() is dereferenced without a
// test. Before the first load() image_ has no segments and nothing is written.
void ArmCpu::write_image() {
    for (const ElfSegment &s : image_.segments) {
        if (!s.data.empty()) bus_.ram_at(s.paddr, 1)->write(s.paddr, s.data);
    }
}

void ArmCpu::mark_unwritten_pages() {
    for (Ram *ram : {&bus_.sdram(), &bus_.sram()}) {
        // Comparing the offset instead of an end address keeps the loop right even for a RAM that
        // ends at the top of the 32-bit space, where base plus size would wrap to 0.
        for (uint32_t a = ram->base(); a - ram->base() < ram->size(); a += 1u << Ram::kPageBits) {
            core_.set_page_unwritten(a, !ram->page_written(a));
        }
    }
}

// Common tail of construction, load and both resets. The last fault, the debugger's breakpoints,
// the cycle stop and the IRQ and reset counts are left alone, while the once-only reports are
// armed again.
void ArmCpu::reset_core() {
    const std::vector<uint32_t> rom = boot_rom::build(entry_);
    // The boot code is counted in 32-bit words, hence the factor 4. The host pointer goes round
    // the bus, where ROM ignores writes.
    std::memcpy(bus_.rom().host(Bus::kRomBase), rom.data(), rom.size() * 4);
    core_.forget_code();  // memory changed behind the core
    core_.reset();
    core_.add_breakpoint(boot_rom::kReturnTrap);
    poll_ = PollDetector{};
    skip_left_ = false;
    hang_.reset();
    sdram_reported_ = false;
    stack_reported_ = 0;
    unwritten_reported_.clear();
    mark_unwritten_pages();
    // Has to follow the clearing of sdram_reported_, since that flag decides whether the SDRAM
    // trap is armed.
    retime();
    // Comes after core_.reset(), so that the time base is tied to the cycle count the core has
    // now.
    rebase();
}

// The order of these calls is the order of the fields in a snapshot, for saving and restoring
// alike.
void state_fields(StateIo &io, Fault &fault) {
    io(fault.exception);
    io(fault.time);
    io(fault.pc);
    io(fault.address);
    io(fault.write);
    io(fault.cpsr);
    io(fault.regs);
}

// One walk serves both directions: io either takes each field's value or overwrites it. Members
// that cannot be walked directly pass through a local, which is written back only when restoring.
void ArmCpu::state(StateIo &io) {
    board_.state(io);
    core_.state(io);
    io.mark("arm cpu");
    io(deadline_);
    io(base_time_);
    io(base_cycles_);
    uint32_t base_hz = base_mclk_.hz();
    // The clock rate goes through as plain hertz, and the CycleTime is rebuilt from it.
    io(base_hz);
    if (io.restoring()) base_mclk_ = CycleTime(base_hz);
    io(limit_time_);
    io(skip_left_);
    io(skip_cycles_);
    io(skip_addr_);
    io(irqs_taken_);
    io(resets_);
    poll_.state(io);
    io(sdram_reported_);
    io(stack_reported_);
    // The optional is flattened into three fields that are walked whether or not a fault is
    // present, so the layout does not depend on it.
    bool bus_fault = bus_fault_.has_value();
    auto [fault_addr, fault_write] = bus_fault_.value_or(std::pair<uint32_t, bool>{0, false});
    io(bus_fault);
    io(fault_addr);
    io(fault_write);
    if (io.restoring()) bus_fault_ = bus_fault ? std::optional(std::pair{fault_addr, fault_write}) : std::nullopt;
    io(fault_);
    std::vector<uint32_t> reported(unwritten_reported_.begin(), unwritten_reported_.end());
    io(reported);
    // These are not in the bytes. A stop request or hang belongs to the run that was left, while
    // the page marks, wait states and SDRAM trap follow from the board state and sdram_reported_
    // read above.
    if (io.restoring()) {
        unwritten_reported_ = {reported.begin(), reported.end()};
        stop_requested_ = false;
        hang_.reset();
        mark_unwritten_pages();
        retime();
    }
}

std::vector<uint8_t> ArmCpu::machine_state(std::vector<uint8_t> reuse) {
    StateIo io(std::move(reuse));
    state(io);
    return io.take_bytes();
}

std::vector<uint8_t> ArmCpu::save_state(size_t foreign_events, const std::function<void(StateIo &)> &beyond) {
    StateIo io;
    state(io);
    if (beyond) {
        io.beyond_the_machine();
        beyond(io);
    }
    // Counted after `beyond` has run, so that the events of a run saved with the machine are
    // included in io.events().
    const size_t pending = clock_.pending_events();
    // Every pending event must be accounted for. With 5 pending, 3 walked and 1 foreign, one is
    // left over and the save is refused.
    if (io.events() + foreign_events != pending) {
        throw SnapshotError("snapshot: " + std::to_string(pending - io.events() - foreign_events) +
                            " event(s) pending on the clock belong to no model of the machine and to no run "
                            "saved with it (an input held by hand, a recorder): the machine cannot be saved at "
                            "this moment");
    }
    return io.bytes();
}

void ArmCpu::restore_state(std::span<const uint8_t> bytes, const std::function<void(StateIo &)> &beyond) {
    StateIo io(bytes);
    state(io);
    if (beyond) {
        io.beyond_the_machine();
        beyond(io);
    }
    // Only after the machine's part has been read can it be seen whether more bytes follow.
    // Without `beyond` nobody would take them.
    if (!beyond && !io.at_end())
        throw SnapshotError("snapshot: it holds a run's place besides the machine: resume it with its script");
    io.finish();
}

// The devices go first, because reset_core() takes the wait states from the memory controller and
// the time base from the clock.
void ArmCpu::reset() {
    board_.reset();
    write_image();
    reset_core();
}

void ArmCpu::reset_chip() {
    board_.reset_chip();
    write_image();
    reset_core();
}

Cpu::Stats ArmCpu::stats() const { return Stats{core_.instructions(), core_.cycles(), irqs_taken_, resets_}; }

// The flag tells finished() why the run ends, and request_exit() gets the core out of its stretch.
// The flag is a plain bool that go() clears at its start, so this suits calls made within a run;
// halt() is the one for other threads.
void ArmCpu::request_stop() {
    stop_requested_ = true;
    core_.request_exit();
}

// ---- time ------------------------------------------------------------------

void ArmCpu::rebase() {
    // Ties the clock's present time to the core's present cycle. Cycles the clock has not yet been
    // brought up to would be lost, so catch_up() belongs before it. Clearing limit_time_ makes
    // look_around() work out the core's limit again on the new base.
    base_time_ = clock_.now();
    base_cycles_ = core_.cycles();
    if (clock_.mclk() != base_mclk_.hz()) base_mclk_ = CycleTime(clock_.mclk());
    limit_time_ = 0;
}

// Converts the whole distance from the base at once, so rounding does not build up from call to
// call. With the base at 1,000,000 ps and cycle 100, and mclk at 50 MHz (20,000 ps a cycle), cycle
// 110 is at 1,200,000 ps. `cycles` must not lie before base_cycles_, or the unsigned difference
// wraps.
Picos ArmCpu::time_at(uint64_t cycles) const { return base_time_ + base_mclk_.picos(cycles - base_cycles_); }

uint64_t ArmCpu::cycle_at(Picos t) const {
    // The "no limit" value is passed through unconverted, and a time at or before the base gives
    // the base cycle, which keeps the subtraction below from wrapping.
    if (t == UINT64_MAX) return UINT64_MAX;
    if (t <= base_time_) return base_cycles_;
    return base_cycles_ + base_mclk_.cycles_covering(t - base_time_);
}

void ArmCpu::retime() {
    memctl_generation_ = memctl_.generation();
    core_.set_timing(memctl_.timing());
    // The trap is armed only while bank 6 is not ready and nothing has been reported, so a later
    // write to the memory controller cannot bring back a report already made.
    core_.trap(Bus::kSdramBase, !memctl_.sdram_ready() && !sdram_reported_);
}

inline void ArmCpu::catch_up() {
    const Picos t = std::min(time_at(core_.cycles()), deadline_);
    // An event due exactly at t is run too. With none due, moving the time is enough.
    if (clock_.next_event() <= t) {
        clock_.run_until(t);
    } else {
        clock_.advance_to(t);
    }
}

inline void ArmCpu::look_around() {
    // A changed mclk is handled before the limit is computed, since cycle_at() would otherwise
    // convert with the old rate.
    if (clock_.mclk() != base_mclk_.hz()) [[unlikely]] rebase();
    if (memctl_.generation() != memctl_generation_) [[unlikely]] retime();
    core_.set_interrupt_lines(intc_.irq_line(), intc_.fiq_line());
    // These conditions are acted on in go(), so the core only has to be made to return.
    if (stop_requested_ || hang_ || board_.sysctl.idle() || board_.watchdog.reset_requested()) [[unlikely]] {
        core_.request_exit();
    }
    const Picos next = std::min(clock_.next_event(), deadline_);
    // The core's limit is touched only when the next event or the deadline has changed. If that
    // time falls on cycle 110 and cycle_stop_ is 105, the core gets 105.
    if (next != limit_time_) {
        limit_time_ = next;
        core_.set_limit(std::min(cycle_at(next), cycle_stop_));
    }
}


// ---- what the core does not serve itself ------------------------------------

uint32_t ArmCpu::read(uint32_t addr, unsigned size, bool &fault) {
    // The device must be seen as it is at this cycle, so events due by now run before the load.
    catch_up();
    check_stack();
    uint32_t value = 0;
    try {
        value = bus_.load(addr, size);
    } catch (const BusFault &) {
        fault = true;
        // The exception callback is given no data address, so the address and direction are kept
        // here for the Fault it records.
        bus_fault_.emplace(addr, false);
    }
    if (!fault) {
        if (access_hook_) access_hook_(addr, false, value);
        // The skip comes after the load: the core still gets the value read before the wait, and
        // sees what the event changed at its next read.
        if (poll_.read(addr, value, core_.instructions())) skip_to_next_event(addr);
    }
    // The access or the skip may have altered interrupt lines, clock rate, wait states or the next
    // event.
    look_around();
    return value;
}

void ArmCpu::write(uint32_t addr, unsigned size, uint32_t value, bool &fault) {
    catch_up();
    check_stack();
    // A store means the loop does more than wait, so a sequence of polling reads ends here.
    poll_.interrupt();
    try {
        bus_.store(addr, size, value);
    } catch (const BusFault &) {
        fault = true;
        bus_fault_.emplace(addr, true);
    }
    if (!fault && access_hook_) access_hook_(addr, true, value);
    look_around();
}

void ArmCpu::trapped(uint32_t addr, bool is_write) {
    log_.guest_error("memory controller", std::string("SDRAM ") + (is_write ? "write" : "read") + " at " + hex(addr) +
                                              " (pc " + hex(core_.pc()) +
                                              ") before bank 6 was set up (BANKCON6 as SDRAM, then MRSRB6)");
    // The flag keeps retime() from arming the trap again, and the call below disarms it now.
    sdram_reported_ = true;
    core_.trap(Bus::kSdramBase, false);
}

bool ArmCpu::unwritten_access(uint32_t addr, unsigned size, bool is_write) {
    Ram &ram = *bus_.ram_at(addr, size);
    // insert().second is true only the first time a PC is added, and the order of the && terms
    // adds a PC only for a load of unwritten bytes. One instruction walking over a whole buffer is
    // thus reported once.
    if (is_write) {
        ram.mark_written(addr, size);
    } else if (!ram.written(addr, size) && unwritten_reported_.insert(core_.pc()).second) {
        const BusAccess access{addr, size, false, 0, core_.pc()};
        const std::string object = image_.object_at(addr), code = image_.object_at(core_.pc());
        log_.guest_error("memory",
                         std::string(width_name(size)) + " read at " + hex(addr) +
                             (object.empty() ? "" : " (" + object + ")") +
                             " of memory nothing has written since power-on, by the instruction at " + hex(core_.pc()) +
                             (code.empty() ? "" : " (" + code + ")") + ": it reads what the cells came up with",
                         access);
    }
    // Answers for the whole page, not only for the bytes accessed.
    return ram.page_written(addr);
}

bool ArmCpu::in_code(uint32_t addr) const {
    // The unsigned difference tests both ends at once. For a section at 0x0c100000 of size 0x200,
    // 0x0c1001ff gives 0x1ff and is inside, while 0x0c0ffffc wraps to 0xfffffffc and is outside.
    return std::any_of(code_.begin(), code_.end(), [addr](const ElfSection &s) { return addr - s.addr < s.size; });
}

void ArmCpu::code_written(uint32_t addr, unsigned size) {
    if (!in_code(addr)) return;
    const std::string object = image_.object_at(addr), by = image_.object_at(core_.pc());
    log_.guest_error("cpu", std::string(width_name(size)) + " write at " + hex(addr) + (object.empty() ? "" : " (" + object + ")") +
                                " into the image's code, by the instruction at " + hex(core_.pc()) +
                                (by.empty() ? "" : " (" + by + ")") + " in " + mode_name(core_.cpsr()) + " mode");
}

// Called at device accesses and on IRQ entry, not at every instruction, so the PC reported is
// where the stray pointer was noticed, not necessarily where it went wrong.
void ArmCpu::check_stack() {
    // The low four mode bits pick the report bit: IRQ mode 0x12 uses bit 2 and undefined mode 0x1b
    // uses bit 11.
    const uint32_t mode = core_.cpsr() & 0x1f, bit = 1u << (mode & 0xf);
    if ((stack_reported_ & bit) != 0 || bus_.rom().contains(core_.pc(), 1)) return;  // the boot ROM sets the stacks
    for (const Stack &s : stacks_) {
        const uint32_t sp = core_.reg(13);
        // Both ends are allowed: sp equal to top is an empty stack, and sp equal to low is a full
        // one.
        if (s.mode != mode || (sp >= s.low && sp <= s.top)) continue;
        stack_reported_ |= bit;
        const std::string by = image_.object_at(core_.pc());
        log_.guest_error("cpu", mode_name(core_.cpsr()) + " mode's stack pointer " + hex(sp) + " is outside its stack " +
                                    hex(s.low) + ".." + hex(s.top) + ", at the instruction at " + hex(core_.pc()) +
                                    (by.empty() ? "" : " (" + by + ")"));
    }
}

void ArmCpu::first_run(uint32_t addr) {
    // Without known code sections there is nothing to compare with, and the boot ROM runs
    // legitimately outside the image.
    if (code_.empty() || in_code(addr) || bus_.rom().contains(addr, 1)) return;
    std::string sections;
    for (const ElfSection &s : code_) {
        sections += (sections.empty() ? "" : ", ") + s.name + " " + hex(s.addr) + ".." + hex(s.addr + s.size);
    }
    log_.guest_error("cpu", "instruction fetched at " + hex(addr) + ", outside the image's code (" + sections + "), in " +
                                mode_name(core_.cpsr()) + " mode; lr " + hex(core_.reg(14)));
}

uint32_t ArmCpu::irq_vector() {
    check_stack();  // in IRQ mode now
    const bool vectored = intc_.vectored();
    // Only an IRQ that a source has won is counted and named. Outside vectored mode it still goes
    // to the common vector below.
    if (auto source = intc_.acknowledge_irq()) {
        ++irqs_taken_;
        board_.shares.name(std::string(Intc::source_name(*source)));
        if (vectored) return boot_rom::source_vector(*source);
    }
    return boot_rom::kIrqVector;  // also where an IRQ that no source won goes
}

void ArmCpu::exception_entered(arm7tdmi::Exception e, uint32_t at) {
    using arm7tdmi::Exception;
    poll_.interrupt();
    // A reset does not return to the code it interrupted, so the open handlers are dropped. Other
    // exceptions are entered here and closed again by exception_returned().
    if (e == Exception::Reset) {
        board_.shares.drop_handlers();
    } else {
        board_.shares.enter(std::string(arm7tdmi::exception_name(e)), time_at(core_.cycles()), core_.cycles());
    }
    if (e == Exception::Undefined) log_.guest_error("cpu", "undefined instruction at " + hex(at));
    if (e == Exception::PrefetchAbort) {
        log_.guest_error("cpu", "instruction fetch at " + hex(at) + ": no memory there");
    }
    // Only these three are recorded as a Fault; interrupts and software interrupts end here.
    if (e != Exception::Undefined && e != Exception::PrefetchAbort && e != Exception::DataAbort) return;
    // Still in the mode of the code that raised it.
    Fault f;
    f.exception = e == Exception::Undefined ? "undefined instruction" : e == Exception::PrefetchAbort ? "prefetch abort" : "data abort";
    f.time = time_at(core_.cycles());
    f.pc = at;
    // read() or write() stored the address when the access failed. The other two kinds leave these
    // fields at their defaults.
    if (e == Exception::DataAbort && bus_fault_) std::tie(f.address, f.write) = *bus_fault_;
    // Because of the mode, r13 and r14 below are those of the faulting code, not the abort or
    // undefined mode's banked ones.
    f.cpsr = core_.cpsr();
    for (unsigned n = 0; n < f.regs.size(); ++n) f.regs[n] = core_.reg(n);
    fault_ = f;
}

void ArmCpu::exception_returned() { board_.shares.leave(time_at(core_.cycles()), core_.cycles()); }

void ArmCpu::skip_to_next_event(uint32_t addr) { skip(addr, core_.cycles()); }

void ArmCpu::skip(uint32_t addr, uint64_t from) {
    // While a debugger records the run, an event from outside that leaves the
    // machine as it was (a script looking at the screen) does not end the
    // wait: the live run is then the one its replay, without those events, is.
    const Picos owned = clock_.watched() ? clock_.next_owned_event() : kNever;
    // With neither an event of the machine nor a deadline to end the wait, the branch is not taken
    // and wait_for_event() decides whether this is a hang.
    if (clock_.watched() && std::min(owned, deadline_) != kNever) {
        const uint64_t changes = clock_.outside_changes();
        clock_.run_until_changed(std::min(owned, deadline_));
        // True when the deadline cut the wait short and nothing from outside changed the machine.
        // With its own event at 900 and a deadline of 600, the clock stops at 600 and the flag is
        // set; a next run with deadline 1000 waits on to 900 and clears it.
        skip_left_ = clock_.outside_changes() == changes && owned > deadline_;
    } else if (auto hang = wait_for_event(clock_, deadline_, "polls", addr)) {
        hang_ = hang;
        return;
    } else {
        skip_left_ = false;
    }
    skip_cycles_ = from;
    skip_addr_ = addr;
    rebase();
    // The clock's time belongs to the cycle of the polling read, not to where the core is now. If
    // the read was at cycle 500 and its instruction ended at 503, a wait resumed by go() still
    // counts those 3 cycles after the event, as an uncut run would.
    base_cycles_ = from;
}

void ArmCpu::stop_at_cycles(uint64_t cycles) {
    cycle_stop_ = cycles;
    limit_time_ = 0;  // the core's limit again at the next look
    core_.set_limit(std::min(core_.cycles(), cycles));  // a run under way looks now
}

void ArmCpu::wait_in_idle() {
    // An event need not raise an interrupt line, so the wait goes on from event to event until one
    // does.
    while (!intc_.irq_line() && !intc_.fiq_line()) {
        // Returning here leaves the chip in IDLE, and finished() reports the reason. The clock is
        // then ahead of the core, which go() corrects when the next run starts.
        if (stop_requested_ || board_.watchdog.reset_requested() || clock_.now() >= deadline_) return;
        if (auto hang = wait_for_event(clock_, deadline_, "idles")) {
            hang_ = hang;
            return;
        }
    }
    board_.sysctl.wake();
    rebase();  // the core stood still
}

// ---- debugging ---------------------------------------------------------------

void ArmCpu::add_breakpoint(uint32_t addr) {
    // Kept beside the core's own list so that go() can tell a debugger's breakpoint at the return
    // trap from the CPU's own.
    breakpoints_.insert(addr);
    core_.add_breakpoint(addr);
}

void ArmCpu::remove_breakpoint(uint32_t addr) {
    breakpoints_.erase(addr);
    // The core's breakpoint at the return trap stays, or run() would no longer stop when the image
    // returns.
    if (addr != boot_rom::kReturnTrap) core_.remove_breakpoint(addr);
}

void ArmCpu::add_watchpoint(uint32_t addr, uint32_t size, WatchKind kind) { core_.add_watchpoint({addr, size, kind}); }

void ArmCpu::remove_watchpoint(uint32_t addr, uint32_t size, WatchKind kind) {
    core_.remove_watchpoint({addr, size, kind});
}

// ---- the run loop ------------------------------------------------------------

std::optional<Outcome> ArmCpu::finished() {
    // Tested first, so a due reset is carried out even when a stop or the deadline falls at the
    // same moment.
    if (board_.watchdog.reset_requested()) {
        reset();
        ++resets_;
        return Outcome{Stop::Reset, "board reset by the watchdog: the core starts again from the boot ROM"};
    }
    if (stop_requested_) return Outcome{Stop::Requested, "stopped"};
    // Taken out of hang_ so that it is reported once and a later run can try again.
    if (hang_) {
        Outcome o = *hang_;
        hang_.reset();
        return o;
    }
    if (clock_.now() >= deadline_) return Outcome{Stop::Deadline, "deadline reached"};
    if (core_.cycles() >= cycle_stop_) return Outcome{Stop::Deadline, "position reached"};
    return std::nullopt;
}

Outcome ArmCpu::finish(Outcome outcome) {
    // Has to come before the deadline is lifted, because catch_up() uses it as the upper bound for
    // the clock.
    catch_up();
    deadline_ = UINT64_MAX;
    return outcome;
}

Outcome ArmCpu::run(Picos deadline) { return go(deadline, false); }

Outcome ArmCpu::step() { return go(UINT64_MAX, true); }

Outcome ArmCpu::go(Picos deadline, bool single) {
    deadline_ = deadline;
    stop_requested_ = false;
    core_.pass_breakpoint();  // a run that starts at a breakpoint runs its instruction
    if (clock_.now() > time_at(core_.cycles())) rebase();  // the clock was moved between two runs
    for (;;) {
        catch_up();
        // Makes look_around() hand the core a fresh limit in each round, even if the next event is
        // the same.
        limit_time_ = 0;
        look_around();
        // Checked before the core executes, so a deadline already reached returns without running
        // an instruction.
        if (auto outcome = finished()) {
            deadline_ = UINT64_MAX;
            return *outcome;
        }
        // Finishes the wait an earlier deadline cut short, then goes round again to run due events
        // and test for a stop.
        if (skip_left_) [[unlikely]] {
            skip(skip_addr_, skip_cycles_);
            continue;
        }
        if (board_.sysctl.idle()) {
            const Picos from = clock_.now();
            wait_in_idle();
            board_.shares.idled(from, clock_.now());
            continue;
        }
        const Exit exit = single ? core_.step() : core_.run(std::min(cycle_at(limit_time_), cycle_stop_));
        switch (exit) {
            // Neither exit carries its reason. The next round runs the due events and finished()
            // looks at the flags; a single step also goes round again until it has stepped.
            case Exit::Limit:
            case Exit::Requested: break;
            case Exit::Halted: return finish(Outcome{Stop::Halted, "halted at " + hex(core_.pc())});
            case Exit::Stepped: return finish(Outcome{Stop::Stepped, {}});
            case Exit::Breakpoint: {
                const uint32_t at = core_.breakpoint_hit();
                // The trap means "returned" only in ARM state and when the debugger has no
                // breakpoint of its own at that address. Otherwise it is reported like any other
                // breakpoint.
                if (at == boot_rom::kReturnTrap && !core_.thumb() && !breakpoints_.contains(at)) {
                    return finish(Outcome{Stop::Returned, {}});
                }
                return finish(Outcome{Stop::Breakpoint, "breakpoint at " + hex(at), at});
            }
            case Exit::Watchpoint: {
                const arm7tdmi::WatchHit &hit = core_.watch_hit();
                const bool write = hit.kind == WatchKind::Write;
                return finish(Outcome{Stop::Watchpoint,
                                      std::string(write ? "write" : "read") + " of " + hex(hit.addr) + " by the instruction at " +
                                          hex(hit.pc),
                                      hit.addr, hit.pc, write});
            }
        }
    }
}

}  // namespace vboard
