// The default kit: thirteen drum sounds made from oscillators, noise and
// filters with fixed seeds, so that every run gives the same samples.
#pragma once

#include "kit_layout.h"

#include <cstdint>
#include <vector>

namespace kit {

// The default sound of `sound`'s track: sound.frames samples, faded out at
// the end. Throws std::invalid_argument for a sound the kit does not know.
std::vector<int16_t> synthesise(const Sound &sound);

}  // namespace kit
