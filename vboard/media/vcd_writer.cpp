/*
 * Writes the dump as text in one pass: declare() only collects signals, start() writes the header
 * and the first values, change() appends to them, and finish() closes and commits the file. The
 * order is binding, as declare() throws after start() and change() refuses a time before time_,
 * the last timestamp written. A signal's index is its place in vars_, and its identifier code is
 * made from that index.
 */
#include "media/vcd_writer.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace vboard {

namespace {

// Identifier codes: printable characters '!'..'~', in base 94.
std::string id_of(size_t index) {
    std::string id;
    // The lowest digit comes first: index 0 gives '!', 93 gives '~', and 94 gives '!' followed by
    // a double quote.
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return id;
}

}  // namespace

VcdWriter::VcdWriter(std::filesystem::path path) : file_(std::make_unique<assets::OutputFile>(std::move(path))) {}

VcdWriter::~VcdWriter() {
    if (!file_) return;
    try {
        finish();
    } catch (const std::exception &) {
        // Destroyed on the way out of an error: that error is the one to report.
    }
}

void VcdWriter::print(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so a result of 256 or more means that the
    // line was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) throw std::logic_error("VCD: a line too long");
    file_->write(std::string_view(line, static_cast<size_t>(n)));
}

size_t VcdWriter::declare(std::string scope, std::string name, unsigned width) {
    if (started_) throw std::logic_error("VCD: signal declared after the start");
    if (width == 0 || width > 64) throw std::logic_error("VCD: signal width must be 1..64");
    vars_.push_back(Var{std::move(scope), std::move(name), id_of(vars_.size()), width});
    return vars_.size() - 1;
}

void VcdWriter::start(Picos time, const std::vector<uint64_t> &values) {
    file_->write("$version Kuvo virtual S3CEV40 board $end\n$timescale 1 ps $end\n$scope module board $end\n");
    std::vector<bool> done(vars_.size());
    for (size_t i = 0; i < vars_.size(); ++i) {
        if (done[i]) continue;
        print("$scope module %s $end\n", vars_[i].scope.c_str());
        // Signals of one scope need not be declared side by side: the first one gathers the later
        // ones, and done keeps them from being written twice.
        for (size_t j = i; j < vars_.size(); ++j) {
            if (done[j] || vars_[j].scope != vars_[i].scope) continue;
            print("$var wire %u %s %s $end\n", vars_[j].width, vars_[j].id.c_str(), vars_[j].name.c_str());
            done[j] = true;
        }
        file_->write("$upscope $end\n");
    }
    print("$upscope $end\n$enddefinitions $end\n#%llu\n$dumpvars\n", static_cast<unsigned long long>(time));
    for (size_t i = 0; i < vars_.size(); ++i) put_value(vars_[i], values.at(i));
    file_->write("$end\n");
    time_ = time;
    started_ = true;
}

// The hot path of a trace: values are formatted by hand, not by printf.
void VcdWriter::put_value(const Var &var, uint64_t value) {
    char line[80];  // 'b', 64 bits, ' ', an id of a few characters, '\n'
    size_t n = 0;
    if (var.width == 1) {
        line[n++] = (value & 1) != 0 ? '1' : '0';
    } else {
        line[n++] = 'b';
        // The search stops at bit 0, so 0 is written as b0; 5 in 8 bits becomes b101.
        int b = static_cast<int>(var.width) - 1;
        while (b > 0 && ((value >> b) & 1) == 0) --b;  // no leading zeros
        for (; b >= 0; --b) line[n++] = ((value >> b) & 1) != 0 ? '1' : '0';
        line[n++] = ' ';
    }
    for (const char c : var.id) line[n++] = c;
    line[n++] = '\n';
    file_->write(std::string_view(line, n));
}

void VcdWriter::change(Picos time, size_t index, uint64_t value) {
    if (time < time_) throw std::logic_error("VCD: a change before the last one");
    // Changes at one time share a timestamp line; those at the start time use the one start()
    // wrote.
    if (time != time_) {
        // Filled from the end backwards: a 64-bit number has at most 20 digits, which makes 22
        // characters with the # and the line end.
        char line[24];
        size_t n = sizeof line;
        line[--n] = '\n';
        for (uint64_t t = time; ; t /= 10) {
            line[--n] = static_cast<char>('0' + t % 10);
            if (t < 10) break;
        }
        line[--n] = '#';
        file_->write(std::string_view(line + n, sizeof line - n));
        time_ = time;
    }
    put_value(vars_[index], value);
}

void VcdWriter::finish() {
    if (!file_) return;
    // Taken out of file_ first, so that the destructor does not try again after a failed write or
    // commit.
    const std::unique_ptr<assets::OutputFile> file = std::move(file_);
    char end[32];
    const int n = std::snprintf(end, sizeof end, "#%llu\n", static_cast<unsigned long long>(time_));
    file->write(std::string_view(end, static_cast<size_t>(n)));
    file->commit();
}

}  // namespace vboard
