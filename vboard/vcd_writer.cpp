/*
 * Writes a waveform trace in the VCD text format through a buffered stdio stream. Signals are
 * declared first, start() then writes the header and one initial value per signal, and change()
 * appends values in time order using the index declare() returned. The text goes to a temporary
 * file beside the target, which takes the final name only when finish() has closed it without
 * error.
 */
#include "vcd_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vboard {

namespace {

// Identifier codes: printable characters '!'..'~', in base 94.
std::string id_of(size_t index) {
    // Least significant digit first: 0 gives "!", 93 gives "~", and 94 gives "!" followed by a
    // double quote.
    std::string id;
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return id;
}

}  // namespace

VcdWriter::VcdWriter(std::filesystem::path path) : path_(std::move(path)) {
    temp_ = path_;
    temp_ += ".tmp" + std::to_string(::getpid());
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error(path_.string() + ": cannot write the trace: " + std::strerror(errno));
    // Must come before the first write to the stream. The buffer has to outlive the stream, so the
    // destructor closes the file before the members go.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

VcdWriter::~VcdWriter() {
    if (file_ == nullptr) return;
    try {
        finish();
    } catch (const std::exception &) {
        // Destroyed on the way out of an error: that error is the one to report.
    }
}

size_t VcdWriter::declare(std::string scope, std::string name, unsigned width) {
    if (started_) throw std::logic_error("VCD: signal declared after the start");
    if (width == 0 || width > 64) throw std::logic_error("VCD: signal width must be 1..64");
    vars_.push_back(Var{std::move(scope), std::move(name), id_of(vars_.size()), width});
    return vars_.size() - 1;
}

void VcdWriter::check(const char *what) {
    if (std::ferror(file_) != 0) throw std::runtime_error(path_.string() + ": cannot write the trace (" + what + ")");
}

void VcdWriter::start(Picos time, const std::vector<uint64_t> &values) {
    std::fputs("$version Kuvo virtual S3CEV40 board $end\n$timescale 1 ps $end\n$scope module board $end\n", file_);
    // Gathers signals of one scope into one module even when declared apart: for scopes A, B, A
    // the first pass writes signals 0 and 2, the second signal 1.
    std::vector<bool> done(vars_.size());
    for (size_t i = 0; i < vars_.size(); ++i) {
        if (done[i]) continue;
        std::fprintf(file_, "$scope module %s $end\n", vars_[i].scope.c_str());
        for (size_t j = i; j < vars_.size(); ++j) {
            if (done[j] || vars_[j].scope != vars_[i].scope) continue;
            std::fprintf(file_, "$var wire %u %s %s $end\n", vars_[j].width, vars_[j].id.c_str(), vars_[j].name.c_str());
            done[j] = true;
        }
        std::fputs("$upscope $end\n", file_);
    }
    std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n#%llu\n$dumpvars\n", static_cast<unsigned long long>(time));
    for (size_t i = 0; i < vars_.size(); ++i) put_value(vars_[i], values.at(i));
    std::fputs("$end\n", file_);
    time_ = time;
    started_ = true;
    check("header");
}

void VcdWriter::put_value(const Var &var, uint64_t value) {
    if (var.width == 1) {
        std::fprintf(file_, "%c%s\n", (value & 1) != 0 ? '1' : '0', var.id.c_str());
        return;
    }
    // Room for 64 digits and the terminator.
    char bits[65];
    int n = 0;
    for (int b = static_cast<int>(var.width) - 1; b >= 0; --b) {
        // Width 4, value 5 gives "101"; bit 0 is always written, so zero gives "0".
        if (n == 0 && b > 0 && ((value >> b) & 1) == 0) continue;  // no leading zeros
        bits[n++] = ((value >> b) & 1) != 0 ? '1' : '0';
    }
    bits[n] = '\0';
    std::fprintf(file_, "b%s %s\n", bits, var.id.c_str());
}

void VcdWriter::change(Picos time, size_t index, uint64_t value) {
    if (time < time_) throw std::logic_error("VCD: a change before the last one");
    // Changes at the same time share one time line.
    if (time != time_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(time));
        time_ = time;
    }
    put_value(vars_.at(index), value);
}

void VcdWriter::finish() {
    if (file_ == nullptr) return;
    std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(time_));
    // Read before fclose, which ends the stream's life; fclose can itself fail as it flushes the
    // last buffered text.
    const bool failed = std::ferror(file_) != 0;
    const bool closed = std::fclose(file_) == 0;
    // Makes a later call, including the destructor's, do nothing.
    file_ = nullptr;
    std::error_code error;
    if (failed || !closed) {
        std::filesystem::remove(temp_, error);
        throw std::runtime_error(path_.string() + ": cannot write the trace: " + std::strerror(errno));
    }
    std::filesystem::rename(temp_, path_, error);
    if (error) {
        std::filesystem::remove(temp_, error);
        throw std::runtime_error(path_.string() + ": cannot write the trace: " + error.message());
    }
}

}  // namespace vboard
