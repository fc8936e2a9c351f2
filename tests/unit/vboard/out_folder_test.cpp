// The out folder holds the whole of one run: the previous run's outputs until
// the new run commits, then only the new run's; refused when it holds
// anything a run did not write.
#include "out_folder.h"

#include "output_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The previous run's outputs, as a run leaves them.
void previous_run(const fs::path &out) {
    fs::create_directories(out / "shots");
    write_file(out / "summary.json", "{\"result\": \"ok\"}");
    write_file(out / "shots" / "old.png", "old");
}

TEST(OutFolder, TheRunsOutputsReplaceThePreviousRunsWholeOnCommit) {
    TempDir dir;
    const fs::path out = dir / "out";
    previous_run(out);
    {
        vboard::OutFolder run(out);
        EXPECT_EQ(run.out(), out);
        EXPECT_EQ(run.dir().parent_path(), dir.path()) << "beside the out folder: the same file system";
        write_file(run.dir() / "new.png", "new");
        write_file(run.dir() / "summary.json", "{\"result\": \"interrupted\"}");
        EXPECT_EQ(names_in(out), (std::vector<std::string>{"shots", "summary.json"})) << "the previous run until the commit";
        run.commit();
    }
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"new.png", "summary.json"}));
    EXPECT_EQ(read_file(out / "summary.json"), "{\"result\": \"interrupted\"}");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"}) << "the run's folder and the old outputs are gone";

    fs::remove_all(out);
    {
        vboard::OutFolder run(dir / "new" / "deeper" / "out");
        write_file(run.dir() / "summary.json", "{}");
        run.commit();
    }
    EXPECT_EQ(names_in(dir / "new" / "deeper" / "out"), std::vector<std::string>{"summary.json"});
}

TEST(OutFolder, ARunThatDoesNotCommitLeavesThePreviousOutputsAndNoFolder) {
    TempDir dir;
    previous_run(dir / "out");
    {
        vboard::OutFolder run(dir / "out");
        write_file(run.dir() / "half.png", "half");
    }
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"shots", "summary.json"}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
}

TEST(OutFolder, WhatARunDidNotWriteIsRefusedAndKept) {
    TempDir dir;
    write_file(dir / "notes.txt", "mine");
    fs::create_directories(dir / "home");
    write_file(dir / "home" / "thesis.tex", "mine");
    struct Case {
        fs::path out;
        std::string message;
    };
    for (const Case &c : {Case{dir / "notes.txt", ": is not a folder"},
                          Case{dir / "home", ": holds files that are not a run's outputs (no summary.json)"},
                          Case{"/", ": the root folder cannot be an out folder"}}) {
        try {
            vboard::OutFolder run(c.out);
            ADD_FAILURE() << c.out << " taken as an out folder";
        } catch (const assets::OutputError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.out.string() + c.message, 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(read_file(dir / "notes.txt"), "mine");
    EXPECT_EQ(read_file(dir / "home" / "thesis.tex"), "mine");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"home", "notes.txt"}));
}

TEST(OutFolder, ALinkToAFolderIsFollowed) {
    TempDir dir;
    previous_run(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "out");
    {
        vboard::OutFolder run(dir / "out");
        write_file(run.dir() / "summary.json", "{}");
        run.commit();
    }
    EXPECT_TRUE(fs::is_symlink(dir / "out"));
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"summary.json"});
}

TEST(OutFolder, FoldersLeftByKilledRunsAreRemovedThoseOfLiveOnesKept) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its pid now names no process
    const std::string dead = ".out.run-" + std::to_string(child), live = ".out.run-" + std::to_string(::getppid());
    fs::create_directories(dir / dead / "shots");
    fs::create_directories(dir / live);
    fs::create_directories(dir / ".other.run-1");
    {
        vboard::OutFolder run(dir / "out");
        write_file(run.dir() / "summary.json", "{}");
        run.commit();
    }
    std::vector<std::string> kept{live, ".other.run-1", "out"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
}

}  // namespace
