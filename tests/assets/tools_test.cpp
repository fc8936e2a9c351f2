// The asset tools as a user runs them (in a folder of their own): --help, and the exit status of a bad
// command line, the same for every one; every tool that writes a file refuses an output name that
// looks like an option.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace {

struct ToolRun {
    int status;
    std::string output;
};

ToolRun run_tool(const TempDir &dir, const std::filesystem::path &tool, const std::string &arguments) {
    const std::filesystem::path log = dir / "log";
    const std::string command = "cd '" + dir.path().string() + "' && '" + tool.string() + "' " + arguments + " > log 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(log)};
}

TEST(AssetTools, EachHasHelpAndRefusesAnUnknownOptionWithStatusTwo) {
    TempDir dir;
    struct Tool {
        const char *path;       // in the build's assets/
        const char *arguments;  // a command line it would run
    };
    const Tool tools[] = {{"kit/kit_build", "--out o.bin"},
                          {"kit/kit_gen", "--out o.bin"},
                          {"wallpaper/png2bmp", "in.png o.bmp"},
                          {"wallpaper/wallpaper_gen", "o.bmp"},
                          {"font/font_gen", "o.cpp"}};
    for (const Tool &tool : tools) {
        const std::filesystem::path path = std::filesystem::path(KUVO_BINARY_DIR) / "assets" / tool.path;
        const std::string name = path.filename().string();
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is not built";
        const ToolRun help = run_tool(dir, path, "--help");
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_NE(help.output.find("Usage: " + name), std::string::npos) << help.output;
        const ToolRun bad = run_tool(dir, path, std::string(tool.arguments) + " --no-such-option");
        EXPECT_EQ(bad.status, 2) << name;
        EXPECT_EQ(bad.output.rfind(name + ": ", 0), 0u) << bad.output;
        EXPECT_NE(bad.output.find("--no-such-option"), std::string::npos) << bad.output;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"log"}) << name << " wrote something";
    }
}

// `--out --weird` is an option mistyped or a value left out: no file called "--weird".
TEST(Tools, EveryOneRefusesAnOutputNameThatLooksLikeAnOption) {
    TempDir dir;
    struct Case {
        const char *path;       // in the build
        const char *arguments;  // the output name in each spelling the tool takes
    };
    const Case cases[] = {{"assets/kit/kit_build", "--out --weird"},
                          {"assets/kit/kit_build", "--out=--weird"},
                          {"assets/kit/kit_gen", "--out -w.bin"},
                          {"assets/wallpaper/png2bmp", "in.png -- --weird.bmp"},
                          {"assets/wallpaper/wallpaper_gen", "-- -w.bmp"},
                          {"assets/font/font_gen", "-- --weird"},
                          {"vboard/apps/kuvo-run", "--out --weird --cpu native"},
                          {"vboard/apps/kuvo-run", "--vcd=--weird.vcd --cpu native"},
                          {"vboard/apps/kuvo-run", "--video -w.png --cpu native"},
                          {"vboard/apps/kuvo-run", "--junit --weird --cpu native"},
                          {"vboard/apps/kuvo-compare", "s.kuvo --out=--weird"},
                          {"vboard/apps/kuvo-play", "--vcd --weird --cpu native"},
                          {"vboard/apps/kuvo-play", "--screenshot-after 1 --weird.png --cpu native"},
                          {"tests/soak/kuvo-soak", "--script --weird"}};
    for (const Case &c : cases) {
        const std::filesystem::path path = std::filesystem::path(KUVO_BINARY_DIR) / c.path;
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is not built";
        const std::string line = path.filename().string() + " " + c.arguments;
        const ToolRun r = run_tool(dir, path, c.arguments);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.output;
        EXPECT_NE(r.output.find("looks like an option, not a file name"), std::string::npos) << line << "\n" << r.output;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"log"}) << line << " wrote something";
    }
}

}  // namespace
