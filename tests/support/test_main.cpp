// The test binaries' main. With --gtest_list_tests (how CTest finds the
// tests) the list is GoogleTest's, with each parameter's value cut short:
// CTest names a case by its parameter's value when its name is a number, and
// takes the whole line, value and all, when the case is named. So a named
// case is listed by its name alone, and a numbered one by as much of its
// value as keeps the whole name within kNameWidth characters (12 at least;
// its number when the value is a dump of bytes or its short form is already
// taken), which keeps CTest's names, and the width of its lines, short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr size_t kNameWidth = 96, kLeastValueWidth = 12;
constexpr std::string_view kValueMark = "  # GetParam() = ";

// `value` in at most `width` characters, cut after a word where one ends near the limit.
std::string shortened(std::string_view value, size_t width) {
    if (value.size() <= width) return std::string(value);
    std::string_view cut = value.substr(0, width);
    const size_t space = cut.find_last_of(" ,;:(");
    if (space != std::string_view::npos && space >= width / 2) cut = cut.substr(0, space);
    while (!cut.empty() && std::strchr(" ,;:(", cut.back()) != nullptr) cut.remove_suffix(1);
    return std::string(cut);
}

// One line of GoogleTest's list, as CTest should read it. `suite` is the
// line naming the suite the test belongs to; `taken` the names given so far.
std::string listed(const std::string &line, const std::string &suite, std::set<std::string> &taken) {
    const size_t mark = line.find(kValueMark);
    if (!line.starts_with("  ") || mark == std::string::npos) return line;
    const std::string test = line.substr(0, mark);
    const std::string_view value = std::string_view(line).substr(mark + kValueMark.size());
    const size_t slash = test.rfind('/');
    const std::string_view last = std::string_view(test).substr(slash + 1);
    const bool numbered = slash != std::string::npos && !last.empty() &&
                          last.find_first_not_of("0123456789") == std::string_view::npos;
    if (!numbered || value.find("-byte object <") != std::string_view::npos) return test;
    // CTest's name: the suite without its '.', the test without its number, the value.
    const std::string name = suite.substr(0, suite.size() - 1) + "." + test.substr(2, slash - 1);
    const size_t room = name.size() + kLeastValueWidth < kNameWidth ? kNameWidth - name.size() : kLeastValueWidth;
    const std::string shown = shortened(value, room);
    if (!taken.insert(name + shown).second) return test;
    return test + std::string(kValueMark) + shown;
}

// Runs GoogleTest's listing into a file and prints it rewritten.
int list_tests() {
    std::fflush(stdout);
    std::FILE *list = std::tmpfile();
    const int saved = ::dup(STDOUT_FILENO);
    if (list == nullptr || saved < 0 || ::dup2(::fileno(list), STDOUT_FILENO) < 0) {
        std::perror("listing the tests");
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::rewind(list);
    std::set<std::string> taken;
    std::string suite, line;
    for (int c = std::fgetc(list);; c = std::fgetc(list)) {
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() || c == '\n') {
            if (!line.starts_with(" ")) suite = line;
            std::printf("%s\n", listed(line, suite, taken).c_str());
        }
        line.clear();
        if (c == EOF) break;
    }
    std::fclose(list);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return list_tests();
    return RUN_ALL_TESTS();
}
