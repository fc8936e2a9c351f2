// Reads a VCD file back for the tests: each signal's changes (its initial
// value first) by "scope.NAME" below the top module. Fails the test on
// anything the format does not allow: an unknown identifier, time going back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Parses a whole VCD file in the constructor, in two passes over one stream of words. The header
// pass ties each short identifier to a scoped name and width; the body pass keeps a running time
// and files each value change under that name. Tests then look changes up by name, in file order.
// Format errors found by the checks are recorded as GoogleTest failures and parsing goes on.
struct VcdChange {
    uint64_t time;
    uint64_t value;
    bool operator==(const VcdChange &) const = default;
};

inline void PrintTo(const VcdChange &c, std::ostream *os) { *os << "{" << c.time << " ps: " << c.value << "}"; }

class VcdTrace {
public:
    explicit VcdTrace(const std::filesystem::path &path) {
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << "cannot read " << path;
        std::string word;
        std::vector<std::string> scopes;
        while (in >> word && word != "$enddefinitions") {
            if (word == "$timescale") {
                std::string number, unit;
                in >> number >> unit;
                timescale = number + " " + unit;
            } else if (word == "$scope") {
                std::string kind, name;
                in >> kind >> name;
                scopes.push_back(name);
            } else if (word == "$upscope") {
                scopes.pop_back();
            } else if (word == "$var") {
                std::string kind, id, name;
                unsigned width = 0;
                in >> kind >> width >> id >> name;
                std::string path_name;
                // Starting at 1 drops the top module: scopes {top, cpu} and signal CLK give
                // "cpu.CLK", while a signal directly in top keeps its bare name.
                for (size_t i = 1; i < scopes.size(); ++i) path_name += scopes[i] + ".";
                names_[id] = path_name + name;
                widths[path_name + name] = width;
            }
        }
        uint64_t time = 0;
        while (in >> word) {
            // The first "$end" seen here closes $enddefinitions, where the header loop stopped.
            if (word == "$dumpvars" || word == "$end") continue;
            if (word[0] == '#') {
                const uint64_t t = std::stoull(word.substr(1));
                EXPECT_GE(t, time) << "time goes back";
                time = t;
                end_time = t;
            } else if (word[0] == 'b') {
                std::string id;
                in >> id;
                // A vector's identifier is a separate word: "b101 !" stores 5 under "!". A digit
                // string that starts with x or z, or a value past 64 bits, makes stoull throw.
                add(id, time, std::stoull(word.substr(1), nullptr, 2));
            } else {
                // A scalar has value and identifier in one word: "1!" stores 1 under "!". Any
                // leading character but '1' counts as 0.
                add(word.substr(1), time, word[0] == '1' ? 1 : 0);
            }
        }
    }

    // The changes of "scope.NAME".
    const std::vector<VcdChange> &of(const std::string &name) const {
        auto it = changes_.find(name);
        EXPECT_NE(it, changes_.end()) << "no signal " << name;
        // Static, so the returned reference stays valid after the failed lookup has been reported.
        static const std::vector<VcdChange> none;
        return it == changes_.end() ? none : it->second;
    }

    std::string timescale;
    std::map<std::string, unsigned> widths;
    uint64_t end_time = 0;

private:
    void add(const std::string &id, uint64_t time, uint64_t value) {
        auto it = names_.find(id);
        // ASSERT_NE returns from add() only, so the change is dropped and the constructor reads
        // on.
        ASSERT_NE(it, names_.end()) << "unknown identifier " << id;
        changes_[it->second].push_back({time, value});
    }
    std::map<std::string, std::string> names_;
    std::map<std::string, std::vector<VcdChange>> changes_;
};
