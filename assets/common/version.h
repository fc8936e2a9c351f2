// What every tool answers to --version: the project's version and the git
// description of the tree it was built from.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kuvo {

// "kuvo 0.1 (git c087130)".
std::string version();

// --version on `app`: prints version() and exits 0.
void add_version_flag(CLI::App &app);

}  // namespace kuvo
