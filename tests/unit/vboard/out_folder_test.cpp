// The out folder holds the whole of one run: the previous run's outputs until
// the new run commits, then only the new run's; refused when it holds
// anything a run did not write.
#include "run/out_folder.h"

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

// Runs vboard::OutFolder on real folders inside a TempDir. Its constructor checks what the out
// folder holds and throws assets::OutputError to refuse it; a run then writes into dir(), and
// commit() puts those files in the place of the old ones. The destructor clears away what was not
// committed, so tests that get past the constructor keep the object in an inner block and look at
// the disk after it closes. names_in sorts because directory iteration has no set order, and it
// lists one level only: a subfolder shows as a single name.
std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run's summary.json listing `outputs`, as the session writes it.
std::string summary_listing(const std::string &outputs) {
    // The text goes between the brackets as it is, so callers supply the JSON quotes themselves; a
    // test below leaves one out to get a list that does not parse.
    return "{\n  \"result\": \"ok\",\n  \"failures\": [],\n  \"outputs\": [" + outputs + "]\n}\n";
}

// An earlier runner's summary.json, which listed no outputs.
const std::string kEarlierSummary = "{\n  \"result\": \"ok\",\n  \"real_time_factor\": 9.5,\n  \"failures\": []\n}\n";

// The previous run's outputs, as a run leaves them.
void previous_run(const fs::path &out) {
    fs::create_directories(out / "shots");
    // The list names the file by its path relative to the out folder. Neither summary.json nor the
    // shots folder is in it, and the folder still passes as a previous run's.
    write_file(out / "summary.json", summary_listing("\"shots/old.png\""));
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
        // This summary lists no outputs and does not report success, and the commit goes through
        // all the same: an interrupted run's files replace the old ones too.
        write_file(run.dir() / "summary.json", "{\"result\": \"interrupted\"}");
        EXPECT_EQ(names_in(out), (std::vector<std::string>{"shots", "summary.json"})) << "the previous run until the commit";
        run.commit();
    }
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"new.png", "summary.json"}));
    EXPECT_EQ(read_file(out / "summary.json"), "{\"result\": \"interrupted\"}");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"}) << "the run's folder and the old outputs are gone";

    // Now there is nothing to replace: neither the out folder nor the two folders above it exist,
    // and the run has to make them all.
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
        // The block ends without commit(), as when an exception ends a run, so the destructor
        // alone has to remove the run's folder with this file in it.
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
    // A plain file, a folder without a summary.json, and the root: each is refused by the
    // constructor, before a run could write anything.
    for (const Case &c : {Case{dir / "notes.txt", ": is not a folder"},
                          Case{dir / "home", ": holds files that are not a run's outputs (no summary.json)"},
                          Case{"/", ": the root folder cannot be an out folder"}}) {
        try {
            vboard::OutFolder run(c.out);
            // ADD_FAILURE rather than FAIL, which would return from the test and skip the
            // remaining cases.
            ADD_FAILURE() << c.out << " taken as an out folder";
        } catch (const assets::OutputError &e) {
            // rfind with position 0 can match only at the start, so this is a prefix test: the
            // message must begin with the path and the reason, and whatever follows is left open.
            EXPECT_EQ(std::string(e.what()).rfind(c.out.string() + c.message, 0), 0u) << e.what();
        }
    }
    // Apart from the cases above because the message does not start with the plain path: the name
    // is quoted and its line break written as \x0a, which keeps the message on one line.
    try {
        vboard::OutFolder run(dir / "new\nout");
        ADD_FAILURE() << "a name with a line break taken";
    } catch (const assets::OutputError &e) {
        EXPECT_EQ(std::string(e.what()), "\"" + dir.path().string() + "/new\\x0aout\": the name holds a control character (\\x0a); give another");
    }
    EXPECT_EQ(read_file(dir / "notes.txt"), "mine");
    EXPECT_EQ(read_file(dir / "home" / "thesis.tex"), "mine");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"home", "notes.txt"}));
}

// A folder is a previous run's only when its summary.json is a run's and lists
// every other file in it: anything else is refused before the run and kept.
TEST(OutFolder, AFolderWithAnythingItsSummaryDoesNotListIsRefusedAndKept) {
    struct Case {
        std::string name, summary;
        std::vector<std::string> files;  // "a.png", "shots/b.png"; "@a.png" a link
        std::string message;
    };
    const std::string ours = summary_listing("\"a.png\", \"shots/b.png\"");
    // Listed files may be absent: in the subfolder and link cases shots/b.png is missing, yet the
    // message names the entry that does not belong. With the earlier runner's summary final.png
    // passes by its name, and demo.kuvo is what gets the folder refused.
    for (const Case &c : {
             Case{"another tool's summary", "{\"result\": \"ok\"}\n", {"notes.txt"}, "summary.json is not a run's"},
             Case{"an earlier runner's summary, a scenario beside it", kEarlierSummary, {"final.png", "demo.kuvo"},
                  "demo.kuvo is not among the outputs summary.json lists"},
             Case{"a run's list, something else beside it", ours, {"a.png", "shots/b.png", "demo.kuvo"},
                  "demo.kuvo is not among the outputs summary.json lists"},
             Case{"an unlisted file in a subfolder", ours, {"a.png", "shots/c.png"},
                  "shots/c.png is not among the outputs summary.json lists"},
             Case{"a listed name that is a link", ours, {"@a.png"}, "a.png is not a file a run writes"},
             Case{"a list that does not read", summary_listing("\"a.png"), {"a.png"},
                  "summary.json is not a run's: it lists no outputs"},
         }) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path out = dir / "out";
        fs::create_directories(out / "shots");
        write_file(out / "summary.json", c.summary);
        write_file(dir / "elsewhere", "mine");
        for (const std::string &f : c.files) {
            // "@a.png" becomes a link out/a.png to the file elsewhere, outside the out folder. Its
            // name is in the list, so only its being a link can get it refused.
            if (f.starts_with("@")) fs::create_symlink(dir / "elsewhere", out / f.substr(1));
            else write_file(out / f, "mine");
        }
        try {
            vboard::OutFolder run(out);
            ADD_FAILURE() << "taken as an out folder";
        } catch (const assets::OutputError &e) {
            // Compared whole, unlike the prefix test above, so a change to the advice at the end
            // of the message has to be made here too.
            EXPECT_EQ(std::string(e.what()), out.string() + ": holds files that are not a run's outputs (" + c.message +
                                                 "); give a new or empty folder, the runner removes only what a run wrote");
        }
        EXPECT_EQ(read_file(out / "summary.json"), c.summary);
        // Reading a link's name follows it to elsewhere, which also holds "mine", so one check
        // shows that plain files, links and the link's target all survived.
        for (const std::string &f : c.files) EXPECT_EQ(read_file(out / (f.starts_with("@") ? f.substr(1) : f)), "mine") << f;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "out"})) << "no run's folder";
    }
}

// An earlier runner's outputs are known by their names.
TEST(OutFolder, AnEarlierRunnersOutputsAreReplaced) {
    TempDir dir;
    fs::create_directories(dir / "out" / "shots");
    write_file(dir / "out" / "summary.json", kEarlierSummary);
    // kEarlierSummary has no outputs member, so these five, one of them in a subfolder, can pass
    // only by name; demo.kuvo beside the same summary is refused in the test above.
    for (const char *name : {"audio.wav", "audio.png", "uart.log", "final.png", "shots/start.png"}) write_file(dir / "out" / name, "old");
    {
        vboard::OutFolder run(dir / "out");
        write_file(run.dir() / "summary.json", "{}");
        run.commit();
    }
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"summary.json"});
}

// A file put into the out folder while the run goes on stops the commit: it is kept, with the previous outputs.
TEST(OutFolder, AFileAddedDuringTheRunIsKept) {
    TempDir dir;
    previous_run(dir / "out");
    {
        vboard::OutFolder run(dir / "out");
        write_file(run.dir() / "summary.json", "{}");
        // Added after the constructor has accepted the folder, so only a fresh check in commit()
        // can find it; the previous summary lists nothing but shots/old.png.
        write_file(dir / "out" / "notes.txt", "mine");
        // The exception is caught here and the block ends normally; the destructor must still
        // remove the run's folder after a failed commit, which the last check confirms.
        EXPECT_THROW(run.commit(), assets::OutputError);
    }
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"notes.txt", "shots", "summary.json"}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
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
    // is_symlink looks at the link itself. Had the commit put a folder in the link's place, this
    // would fail and real would still hold the old outputs.
    EXPECT_TRUE(fs::is_symlink(dir / "out"));
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"summary.json"});
}

TEST(OutFolder, FoldersLeftByKilledRunsAreRemovedThoseOfLiveOnesKept) {
    TempDir dir;
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // process, so no output appears twice.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Waiting is what frees the pid: until it is reaped, an exited child remains as a zombie that
    // still holds it.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its pid now names no process
    // The names are a dot, the out folder's name, ".run-" and a pid. The parent process serves as
    // the live one, being other than this test and still running.
    const std::string dead = ".out.run-" + std::to_string(child), live = ".out.run-" + std::to_string(::getppid());
    // The subfolder means that removing the dead run's folder has to be recursive.
    fs::create_directories(dir / dead / "shots");
    fs::create_directories(dir / live);
    // Carries the name of another out folder, so a run into out must leave it alone.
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
