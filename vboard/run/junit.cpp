/*
 * Builds one flat list of test cases from the script's actions, the checks the run recorded and
 * the board's own failures, then writes it as XML. The list is complete before any XML is written,
 * because the totals are attributes of the opening tags. File names, check names and messages are
 * escaped on their way into the text.
 */
#include "run/junit.h"

#include <cstdio>
#include <filesystem>

namespace vboard {

namespace {

// Text for an XML attribute or element: markup characters as entities; the
// control characters XML 1.0 cannot carry as '?'.
std::string xml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Written as a reference because an XML parser turns a literal line break in an
            // attribute into a space.
            case '\n': out += "&#10;"; break;
            case '\t': out += "&#9;"; break;
            // The cast keeps bytes above 0x7F out of the control range, so UTF-8 passes through.
            default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return out;
}

// Six decimals are microseconds: 1,250,000,000 ps gives 0.001250.
std::string seconds(Picos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(t) / kPicosPerSecond);
    return text;
}

struct Case {
    std::string name;
    Picos time = 0;
    enum { Passed, Failed, Skipped } outcome = Passed;
    std::string message;
};

}  // namespace

std::string junit_report(const JunitRun &run) {
    const std::string &file = run.script.file;
    // One class a script and CPU, so that the reports of both CPUs merge.
    const std::string classname = std::filesystem::path(file).stem().string() + "." + std::string(run.cpu);
    std::vector<Case> cases;
    size_t next = 0;  // checks are recorded in script order, at most one an action
    for (const scenario::Action &action : run.script.actions) {
        if (next < run.result.checks.size() && run.result.checks[next].line == action.line) {
            const scenario::Check &c = run.result.checks[next++];
            cases.push_back({c.name, c.ended - c.started, c.failure ? Case::Failed : Case::Passed, c.failure.value_or("")});
        } else if (scenario::is_check(action.command)) {
            cases.push_back({file + ":" + std::to_string(action.line) + ": " + scenario::describe_check(action.command), 0,
                             Case::Skipped, "not reached: the run ended before this line"});
        }
    }
    // These have no script line, so they follow the script's cases with time 0 and share one name;
    // the message tells them apart.
    for (const std::string &f : run.board_failures) cases.push_back({file + ": the board", 0, Case::Failed, f});

    size_t failed = 0, skipped = 0;
    for (const Case &c : cases) {
        failed += c.outcome == Case::Failed;
        skipped += c.outcome == Case::Skipped;
    }
    // The same attributes serve both enclosing elements, as the report has exactly one suite.
    // Board failures count as failures, so errors stays 0.
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failed) +
                               "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
                               seconds(run.virtual_time) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"kuvo-run\"" + counts + ">\n";
    out += "  <testsuite name=\"" + xml(file) + "\"" + counts + ">\n";
    out += "    <properties>\n      <property name=\"cpu\" value=\"" + xml(run.cpu) + "\"/>\n    </properties>\n";
    for (const Case &c : cases) {
        // The tag is left open here; each outcome below closes it in its own way.
        out += "    <testcase classname=\"" + xml(classname) + "\" name=\"" + xml(c.name) + "\" time=\"" + seconds(c.time) + "\"";
        switch (c.outcome) {
            case Case::Passed: out += "/>\n"; break;
            case Case::Failed:
                out += ">\n      <failure message=\"" + xml(c.message) + "\">" + xml(c.message) + "</failure>\n    </testcase>\n";
                break;
            case Case::Skipped: out += ">\n      <skipped message=\"" + xml(c.message) + "\"/>\n    </testcase>\n"; break;
        }
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace vboard
