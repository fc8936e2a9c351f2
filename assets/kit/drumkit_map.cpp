/*
 * Matches a kit's instruments to tracks by the words in their names. words_of turns each name into
 * a word list, and map_by_name walks the rule table from top to bottom, giving a rule's track to
 * the first unused instrument that fits. Table order therefore decides who wins: moving a rule can
 * change the result for kits that matched before. find_instrument is separate and compares whole
 * names, without words or rules.
 */
#include "drumkit_map.h"

#include "kit_layout.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kit {

namespace {

using Words = std::vector<std::string>;

// The words of a name, lowercase, and each two neighbours joined.
Words words_of(std::string_view name) {
    Words words;
    std::string word;
    const auto flush = [&] {
        if (!word.empty()) words.push_back(word);
        // Clearing even when nothing was pushed lets flush run at every separator and at the end
        // without adding empty words.
        word.clear();
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c)) {
            flush();
            continue;
        }
        // 0 stands for "no character before", which is neither lower case nor alphanumeric, so no
        // split happens at the start. Only the step from lower to upper case splits: "HiHat" gives
        // hi, hat, while "HH" stays hh. A change between digit and letter splits too, so "808Kick"
        // gives 808, kick.
        const auto before = i > 0 ? static_cast<unsigned char>(name[i - 1]) : 0;
        const bool camel = std::isupper(c) && std::islower(before);
        const bool digits = (std::isdigit(c) != 0) != (std::isdigit(before) != 0) && std::isalnum(before);
        if (camel || digits) flush();
        word += static_cast<char>(std::tolower(c));
    }
    flush();
    // n is fixed before the loop, so the joined words appended here are not joined again: hi, hat
    // becomes hi, hat, hihat.
    for (size_t i = 0, n = words.size(); i + 1 < n; ++i) words.push_back(words[i] + words[i + 1]);
    return words;
}

using List = std::vector<std::string_view>;

// An instrument fits a rule when its words hold one of each group of `all`
// and none of `none`.
struct Rule {
    unsigned track;
    std::vector<List> all;
    List none = {};

    bool fits(const Words &words) const {
        const auto has_any = [&](const List &list) {
            return std::ranges::any_of(list, [&](std::string_view w) { return std::ranges::find(words, w) != words.end(); });
        };
        // An empty `none` excludes nothing. "Snare Rimshot" holds snare but fails the first snare
        // rule through rimshot, which leaves it for the rim rule or the snare fallback.
        return std::ranges::all_of(all, has_any) && !has_any(none);
    }
};

const List kHat = {"hh", "hihat", "hat", "hats"};
const List kHatOpen = {"open", "opened", "op", "ohh"};
const List kHatHalf = {"semi", "semiopen", "half", "pedal", "pd", "foot"};
const List kTom = {"tom", "toms", "floortom"};

// Most telling first; fallbacks after every track's own rules.
const Rule kRules[] = {
    {0, {{"kick", "bd", "bassdrum", "kickdrum"}}},
    {1, {{"snare", "sd"}}, {"rim", "rimshot", "roll", "stick", "sidestick", "flam", "ghost", "brush"}},
    {2, {{"clap", "claps", "handclap"}}},
    {4, {kTom, {"low", "lo", "floor", "floortom"}}},
    {5, {kTom, {"hi", "high"}}},
    {6, {{"stick", "sidestick", "rimclick", "rimstick"}}},
    {6, {{"rim", "rimshot"}}},
    {8, {{"crash"}}, {"ride"}},
    {8, {{"crash"}}},
    {9, {kHat, {"closed", "close", "cl"}}},
    {9, {{"chh"}}},
    {10, {kHat, kHatOpen}, kHatHalf},
    {10, {{"ohh"}}},
    {12, {{"shaker", "shake", "shakers", "maraca", "maracas", "cabasa"}}},
    {13, {{"cowbell", "cow"}}},
    {14, {{"clave", "claves"}}},
    {15, {{"sweep", "riser", "whoosh", "fx", "sfx", "zap"}}},
    // Fallbacks.
    {1, {{"snare", "sd"}}},
    {5, {kTom}},
    {4, {kTom}},
    {8, {{"cymbal", "splash", "china", "ride"}}},
    {9, {kHat}, {"open", "opened", "op", "ohh", "semi", "semiopen", "half"}},
    {10, {kHat, kHatHalf}},
    {12, {{"tambourine", "tamb", "tambo"}}},
    {13, {{"agogo"}}},
    {14, {{"woodblock", "block"}}},
};

}  // namespace

std::map<unsigned, size_t> map_by_name(const Drumkit &kit, std::map<unsigned, size_t> given, const std::set<unsigned> &busy) {
    std::vector<bool> used(kit.instruments.size(), false);
    // at() throws std::out_of_range for a given index beyond the kit's instruments.
    for (const auto &[track, instrument] : given) used.at(instrument) = true;
    std::vector<Words> words;
    for (const DrumkitInstrument &in : kit.instruments) words.push_back(words_of(in.name));
    for (const Rule &rule : kRules) {
        // `given` grows as the result, so once a track is filled its later rules are skipped.
        // Tracks for which find_sound returns null are passed over.
        if (given.contains(rule.track) || busy.contains(rule.track) || find_sound(rule.track) == nullptr) continue;
        for (size_t i = 0; i < words.size(); ++i) {
            // With just "Tom 1" and "Tom 2", the low and high rules fit neither; the fallbacks
            // then put "Tom 1" on track 5 and "Tom 2" on track 4.
            if (!used[i] && rule.fits(words[i])) {
                given.emplace(rule.track, i);
                used[i] = true;
                break;
            }
        }
    }
    return given;
}

std::optional<size_t> find_instrument(const Drumkit &kit, std::string_view name) {
    const auto same = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
    for (size_t i = 0; i < kit.instruments.size(); ++i) {
        // The lengths must agree and punctuation counts: "hi hat" does not find "Hi-Hat".
        if (std::ranges::equal(kit.instruments[i].name, name, same)) return i;
    }
    return std::nullopt;
}

}  // namespace kit
