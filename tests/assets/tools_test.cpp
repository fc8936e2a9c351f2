// The asset tools as a user runs them (in a folder of their own): --help, and the exit status of a bad
// command line, the same for every one.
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

}  // namespace
