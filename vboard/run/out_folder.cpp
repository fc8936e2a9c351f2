/*
 * Gives a run a private folder beside its out folder and puts it in the out folder's place on
 * commit. The check that the out folder holds only a run's outputs is made twice, before the run
 * starts and again at commit, as the folder may change in between. The caller writes everything
 * into dir(), the summary last, and then commits; destruction without a commit deletes the private
 * folder. The names listed in a summary and the names checked against it are formed alike,
 * relative and with forward slashes, so they can be compared directly.
 */
#include "run/out_folder.h"

#include "input_file.h"
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace vboard {

namespace {

namespace fs = std::filesystem;

const std::string kSummary = "summary.json";
// A summary is recognised by its exact text, not by parsing the JSON, so the code that writes it
// must keep this spacing and these line breaks.
const std::string_view kSummaryStart = "{\n  \"result\": ";
const std::string_view kOutputsKey = "\n  \"outputs\": [";
const std::string_view kEarlierRunnersLastKey = "\n  \"real_time_factor\": ";
// 64 MiB (67,108,864 bytes), the limit on how much of a summary is read into memory.
constexpr uint64_t kMaxSummaryBytes = 64 << 20;

// The strings of a JSON array of strings starting at `at` (just past its '['), as
// the summary writes them; nullopt for anything else.
std::optional<std::set<std::string>> json_strings(std::string_view text, size_t at) {
    std::set<std::string> out;
    const auto skip_space = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
    };
    skip_space();
    if (at < text.size() && text[at] == ']') return out;
    for (;;) {
        skip_space();
        // The increment steps past the opening quote as it tests it. After a comma the loop comes
        // back here, so a list with a trailing comma is refused.
        if (at >= text.size() || text[at++] != '"') return std::nullopt;
        std::string s;
        for (;;) {
            if (at >= text.size()) return std::nullopt;
            const char c = text[at++];
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                s += c;
                continue;
            }
            if (at >= text.size()) return std::nullopt;
            switch (text[at++]) {
                case '"': s += '"'; break;
                case '\\': s += '\\'; break;
                case '/': s += '/'; break;
                default: return std::nullopt;  // a run's names hold no control characters
            }
        }
        out.insert(std::move(s));
        skip_space();
        if (at >= text.size()) return std::nullopt;
        if (text[at] == ']') return out;
        if (text[at++] != ',') return std::nullopt;
    }
}

// Why the folder `out` holds what is not a previous run's outputs, or nullopt
// when it holds nothing else (or nothing, or is not there).
std::optional<std::string> not_a_run(const fs::path &out) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(out, ec)) || fs::is_empty(out, ec)) return std::nullopt;
    if (!fs::is_regular_file(fs::symlink_status(out / kSummary, ec))) return "no " + kSummary;
    // Stays empty unless one of the two known forms of summary is recognised; the test after the
    // try block turns that into a refusal.
    std::function<bool(const std::string &)> is_output;
    try {
        const std::vector<uint8_t> bytes = assets::read_bounded_file(out / kSummary, kMaxSummaryBytes, "a run's summary");
        const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        if (!text.starts_with(kSummaryStart)) return kSummary + " is not a run's";
        // The key begins with a raw line break, which a JSON string cannot contain, so text inside
        // a value cannot match it.
        if (const size_t at = text.find(kOutputsKey); at != std::string_view::npos) {
            if (auto listed = json_strings(text, at + kOutputsKey.size())) {
                is_output = [listed = std::move(*listed)](const std::string &name) { return listed.contains(name); };
            }
        } else if (text.find(kEarlierRunnersLastKey) != std::string_view::npos) {
            // An earlier runner's, which did not list them: its outputs by their names.
            is_output = [](const std::string &name) {
                return name == "audio.wav" || name == "uart.log" || name.ends_with(".png");
            };
        }
    } catch (const assets::InputFileError &e) {
        return kSummary + ": " + e.reason();
    }
    if (!is_output) return kSummary + " is not a run's: it lists no outputs";
    // The iterator does not follow links to folders, and symlink_status reports a link as a link,
    // so links are refused as not regular files. Folders themselves are passed over, even empty
    // ones.
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        const std::string name = it->path().lexically_relative(out).generic_string();
        if (fs::is_directory(status) || name == kSummary) continue;
        if (!fs::is_regular_file(status)) return name + " is not a file a run writes";
        if (!is_output(name)) return name + " is not among the outputs " + kSummary + " lists";
    }
    // An error ends the loop early, so it has to become a refusal rather than pass as a folder
    // looked through to the end.
    if (ec) return "cannot look through it: " + ec.message();
    return std::nullopt;
}

// For an out folder "runs/latest" this is ".latest.run-", and process 4242 gets
// ".latest.run-4242".
std::string run_folder_prefix(const fs::path &out) { return "." + out.filename().string() + ".run-"; }

// The pid in a run folder's name, or 0 when the name is not one.
pid_t run_folder_pid(const std::string &name, const std::string &prefix) {
    if (!name.starts_with(prefix)) return 0;
    pid_t pid = 0;
    const char *first = name.data() + prefix.size(), *last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, pid);
    // The digits must reach the end of the name: ".latest.run-4242.old" gives 0. A minus sign is
    // accepted by from_chars, so callers must still test for a positive pid.
    return error == std::errc{} && end == last && first != last ? pid : 0;
}

// Folders beside `out` that runs which were killed (their process is gone) left.
void remove_left_behind(const fs::path &out) {
    const std::string prefix = run_folder_prefix(out);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(out.parent_path(), ec)) {
        const pid_t pid = run_folder_pid(entry.path().filename().string(), prefix);
        // Signal 0 only asks whether the process exists. ESRCH means it is gone; any other error,
        // such as EPERM for another user's process, keeps the folder. The pid must be positive,
        // because 0 and negative values address process groups.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
}

}  // namespace

std::vector<std::string> output_names(const fs::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(dir).generic_string();
        if (!fs::is_directory(it->symlink_status(ec)) && name != kSummary) names.push_back(name);
    }
    // Directory order is unspecified, so sorting makes the list the same for the same files.
    std::sort(names.begin(), names.end());
    return names;
}

// All the checks on `out` come before anything is created or removed, so a refused folder is left
// untouched.
OutFolder::OutFolder(const fs::path &out) {
    const auto fail = [&out](const std::string &why) { return assets::OutputError(out.string() + ": " + why); };
    if (const std::optional<std::string> fault = assets::file_name_fault(out.native())) {
        throw assets::OutputError(assets::shown_name(out.native()) + ": the name " + *fault + "; give another");
    }
    std::error_code ec;
    // Resolves links in the part of the path that exists and accepts a missing rest, so the folder
    // replaced later is the real one and not a link to it.
    out_ = fs::weakly_canonical(fs::absolute(out), ec);
    if (ec) throw fail("cannot use it as the out folder: " + ec.message());
    // A path with a trailing slash, "runs/a/", has an empty last part; dropping it gives "runs/a",
    // whose name the run folder needs.
    if (out_.filename().empty()) out_ = out_.parent_path();
    if (out_ == out_.root_path()) throw fail("the root folder cannot be an out folder");
    const fs::file_status status = fs::symlink_status(out_, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw fail("is not a folder");
        if (const std::optional<std::string> why = not_a_run(out_)) {
            throw fail("holds files that are not a run's outputs (" + *why +
                       "); give a new or empty folder, the runner removes only what a run wrote");
        }
    } else {
        // Only the parents are created. The out folder itself stays missing, and commit() then
        // takes its plain rename path.
        fs::create_directories(out_.parent_path(), ec);
        if (ec) throw fail("cannot create its folder: " + ec.message());
    }
    remove_left_behind(out_);
    dir_ = out_.parent_path() / (run_folder_prefix(out_) + std::to_string(::getpid()));
    fs::remove_all(dir_, ec);  // an earlier run of this process that did not commit
    // create_directory returns false without an error when the folder exists already; that counts
    // as a failure too, as the run needs a fresh one.
    if (!fs::create_directory(dir_, ec)) {
        throw fail("cannot create the run's folder " + dir_.string() + ": " + (ec ? ec.message() : "it is there"));
    }
}

OutFolder::~OutFolder() {
    std::error_code ignored;
    // The error_code form reports a file system error without throwing from the destructor.
    if (!committed_) fs::remove_all(dir_, ignored);
}

void OutFolder::commit() {
    const auto fail = [this](const std::string &why) {
        return assets::OutputError(out_.string() + ": cannot put the run's outputs in place: " + why);
    };
    std::error_code ec;
    if (const std::optional<std::string> why = not_a_run(out_)) {
        throw fail("it holds files that are not a run's outputs now (" + *why + ")");
    }
    if (!fs::exists(fs::symlink_status(out_, ec))) {
        // RENAME_NOREPLACE makes this fail if something has appeared under the name since the
        // check, instead of replacing it.
        if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, out_.c_str(), RENAME_NOREPLACE) != 0) {
            throw fail(std::strerror(errno));
        }
        committed_ = true;
        return;
    }
    // After a successful exchange dir_ names the previous outputs, which is why dir_ is what gets
    // removed at the end.
    if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE) != 0) {
        // EINVAL is the answer of a file system that lacks the flag; other errors end the commit
        // with both folders where they were.
        if (errno != EINVAL) throw fail(std::strerror(errno));
        // A file system without the exchange: the old outputs are moved aside first.
        const fs::path aside = dir_.string() + ".old";
        fs::rename(out_, aside, ec);
        if (ec) throw fail(ec.message());
        fs::rename(dir_, out_, ec);
        if (ec) {
            // The rollback has its own error code, so the exception still carries the reason the
            // second rename failed.
            std::error_code ignored;
            fs::rename(aside, out_, ignored);
            throw fail(ec.message());
        }
        committed_ = true;
        fs::remove_all(aside, ec);
        return;
    }
    // Set before the removal: the new outputs are in place by now, so a failed cleanup does not
    // fail the commit.
    committed_ = true;
    fs::remove_all(dir_, ec);  // the previous run's outputs, now where the run's folder was
}

}  // namespace vboard
