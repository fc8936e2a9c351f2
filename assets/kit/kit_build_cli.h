// The command line of kit_build, callable in-process:
//
//   kit_build --out FILE [--drumkit FOLDER [--map N=INSTRUMENT]...] [--track N=AUDIOFILE]...
//
// Builds a kit image with the sounds of a drumkit folder on the tracks their
// instruments' names say (or --map says), track N's sound taken from
// AUDIOFILE (any format libsndfile reads), and every other sound from the
// default kit. Each file is mixed down to mono, resampled to the kit's frame
// rate, cut or padded to its track's length and faded out. Prints which
// sound went where; says so when one is cut.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace kit {

// `args` without the program name. Returns the exit status (0 written,
// 1 the image could not be written, 2 a bad command line or input file).
// The table of sounds goes to `out`, messages to `err`; on failure FILE is
// left as it was.
int kit_build(std::span<const std::string_view> args, std::ostream &out, std::ostream &err);

}  // namespace kit
