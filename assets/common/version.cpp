/*
 * Joins the project's version and git description into the line that a CLI11 application prints
 * for --version.
 */
#include "version.h"

#include "kuvo_git_description.h"

namespace kuvo {

std::string version() { return std::string("kuvo ") + KUVO_VERSION + " (git " + KUVO_GIT_DESCRIPTION + ")"; }

void add_version_flag(CLI::App &app) { app.set_version_flag("--version", version(), "the version and the commit built"); }

}  // namespace kuvo
