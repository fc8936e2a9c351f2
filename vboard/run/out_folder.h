// The out folder of a run holds the outputs of one run and nothing else.
// A run writes into a fresh folder beside it (".NAME.run-PID"), which takes
// the out folder's place once every output is written (the two folders are
// exchanged in one rename, and the previous run's outputs are then removed).
// So the out folder holds the whole of one run at every moment: the previous
// run's until the new one is complete, and never a mix. A run that fails
// leaves the previous outputs as they were and no folder of its own.
//
// The runner removes only what a run wrote: an existing out folder must be
// empty or hold a previous run's outputs and nothing else. Its summary.json,
// written last by every run, lists the run's other outputs ("outputs"); a
// folder with any file it does not list, a link, a special file, or a
// summary.json without that list (another tool's) is refused before the run
// starts, and left as it is. A symbolic link to a folder is followed: the
// folder it names is replaced.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vboard {

// The files under `dir` but summary.json, as "shots/a.png", sorted: what a
// run's summary.json lists as its outputs.
std::vector<std::string> output_names(const std::filesystem::path &dir);

class OutFolder {
public:
    // Checks `out` and creates the run's folder beside it (and `out`'s parent
    // folders when they are missing). Also removes what runs that were killed
    // left beside it. Throws assets::OutputError naming the folder.
    explicit OutFolder(const std::filesystem::path &out);
    // Without commit(): the run's folder is removed with all that is in it.
    ~OutFolder();
    OutFolder(const OutFolder &) = delete;
    OutFolder &operator=(const OutFolder &) = delete;

    // Where the run writes its outputs.
    const std::filesystem::path &dir() const { return dir_; }
    // Where they are once committed.
    const std::filesystem::path &out() const { return out_; }

    // The run's folder becomes the out folder. Throws assets::OutputError.
    void commit();

private:
    std::filesystem::path out_, dir_;
    bool committed_ = false;
};

}  // namespace vboard
