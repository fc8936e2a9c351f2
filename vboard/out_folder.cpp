/*
 * Gives a run a folder of its own beside the out folder and puts it in place when the run commits.
 * The constructor checks that the out folder may be replaced, clears what dead runs left and makes
 * dir_; commit() then moves dir_ to out_ by renaming, which the common parent folder makes
 * possible. Without a commit the destructor removes dir_, and out_ keeps what it held.
 */
#include "out_folder.h"

#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

namespace vboard {

namespace {

namespace fs = std::filesystem;

const std::string kSummary = "summary.json";

// For an out folder named out and process 1234, the run's folder is .out.run-1234.
std::string run_folder_prefix(const fs::path &out) { return "." + out.filename().string() + ".run-"; }

// The pid in a run folder's name, or 0 when the name is not one.
pid_t run_folder_pid(const std::string &name, const std::string &prefix) {
    if (!name.starts_with(prefix)) return 0;
    pid_t pid = 0;
    const char *first = name.data() + prefix.size(), *last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, pid);
    // The number must fill the rest of the name, so a folder set aside by commit(), which ends in
    // .old, gives 0.
    return error == std::errc{} && end == last && first != last ? pid : 0;
}

// Folders beside `out` that runs which were killed (their process is gone) left.
void remove_left_behind(const fs::path &out) {
    const std::string prefix = run_folder_prefix(out);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(out.parent_path(), ec)) {
        const pid_t pid = run_folder_pid(entry.path().filename().string(), prefix);
        // Signal 0 only asks whether the process exists. A refusal for lack of rights means that
        // it does, so ESRCH alone counts as gone. from_chars also reads negative numbers, which
        // kill() would take for process groups, hence the test for pid > 0.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
}

}  // namespace

OutFolder::OutFolder(const fs::path &out) {
    const auto fail = [&out](const std::string &why) { return assets::OutputError(out.string() + ": " + why); };
    std::error_code ec;
    out_ = fs::weakly_canonical(fs::absolute(out), ec);
    if (ec) throw fail("cannot use it as the out folder: " + ec.message());
    if (out_.filename().empty()) out_ = out_.parent_path();
    if (out_ == out_.root_path()) throw fail("the root folder cannot be an out folder");
    const fs::file_status status = fs::symlink_status(out_, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw fail("is not a folder");
        // commit() deletes the old contents, so a folder that is not empty is accepted only with a
        // summary.json that is a regular file, not a link.
        if (!fs::is_empty(out_, ec) && !fs::is_regular_file(fs::symlink_status(out_ / kSummary, ec))) {
            throw fail("holds files that are not a run's outputs (no " + kSummary +
                       "); give a new or empty folder, the runner removes only what a run wrote");
        }
    } else {
        fs::create_directories(out_.parent_path(), ec);
        if (ec) throw fail("cannot create its folder: " + ec.message());
    }
    remove_left_behind(out_);
    dir_ = out_.parent_path() / (run_folder_prefix(out_) + std::to_string(::getpid()));
    fs::remove_all(dir_, ec);  // an earlier run of this process that did not commit
    // This returns false without an error when the folder already exists.
    if (!fs::create_directory(dir_, ec)) {
        throw fail("cannot create the run's folder " + dir_.string() + ": " + (ec ? ec.message() : "it is there"));
    }
}

OutFolder::~OutFolder() {
    std::error_code ignored;
    if (!committed_) fs::remove_all(dir_, ignored);
}

void OutFolder::commit() {
    const auto fail = [this](const std::string &why) {
        return assets::OutputError(out_.string() + ": cannot put the run's outputs in place: " + why);
    };
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(out_, ec))) {
        // RENAME_NOREPLACE makes the call fail if something has taken the name since the check
        // above.
        if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, out_.c_str(), RENAME_NOREPLACE) != 0) {
            throw fail(std::strerror(errno));
        }
        committed_ = true;
        return;
    }
    // The exchange is a single step, so out_ is at no moment missing or half filled.
    if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL) throw fail(std::strerror(errno));
        // A file system without the exchange: the old outputs are moved aside first.
        const fs::path aside = dir_.string() + ".old";
        fs::rename(out_, aside, ec);
        if (ec) throw fail(ec.message());
        fs::rename(dir_, out_, ec);
        if (ec) {
            std::error_code ignored;
            // Puts the old outputs back under their name; the error reported remains that of the
            // failed rename.
            fs::rename(aside, out_, ignored);
            throw fail(ec.message());
        }
        committed_ = true;
        fs::remove_all(aside, ec);
        return;
    }
    // Set before the removal, whose errors are ignored: the new outputs are in place by now.
    committed_ = true;
    fs::remove_all(dir_, ec);  // the previous run's outputs, now where the run's folder was
}

}  // namespace vboard
