// The command line of kit_build, callable in-process:
//
//   kit_build --out FILE [--track N=AUDIOFILE]...
//
// Builds a kit image with track N's sound taken from AUDIOFILE (any format
// libsndfile reads; mixed down to mono, resampled to the kit's frame rate,
// cut or padded to the track's length and faded out) and every other sound
// from the default kit.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace kit {

// `args` without the program name. Returns the exit status: 0 written,
// 1 an input file could not be used or the image not written, 2 a bad
// command line. Messages go to `err`; on failure FILE is left as it was.
int kit_build(std::span<const std::string_view> args, std::ostream &err);

}  // namespace kit
