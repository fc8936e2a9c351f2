// Which instrument of a drumkit sounds on which track, by the instruments'
// names: "Kick Long" on the kick's track, "Closed HH" on the closed hat's,
// "Tom Low"/"Floor Tom" and "Tom Hi" on the two toms, ... The names are read
// as words (case, punctuation, CamelCase and digits split: "BassDrum 2" is
// bass, drum, 2) with each two neighbours also taken joined ("Hi Hat" holds
// hihat). The rules go from the most telling to fallbacks (any cymbal for
// the crash, any other hat for the closed hat); each takes the first
// instrument in the kit's order that it fits and that no rule before took.
#pragma once

#include "drumkit.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace kit {

// Track number -> index into kit.instruments. The `given` pairs are kept as
// they are, and the instruments they use are not matched again; tracks in
// `busy` (given their sounds another way) get none.
std::map<unsigned, size_t> map_by_name(const Drumkit &kit, std::map<unsigned, size_t> given, const std::set<unsigned> &busy);

// The first instrument called `name`, in any case.
std::optional<size_t> find_instrument(const Drumkit &kit, std::string_view name);

}  // namespace kit
