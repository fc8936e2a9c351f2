# CLI11 is a header-only library, and a heavy one: every command line of the
# front ends and the tools parses it. It is parsed once here, and
# kuvo_use_cli_pch(target) gives a target's units the result (their compile
# flags must match this one's: no target-specific defines that the standard
# headers read, such as SDL's -D_REENTRANT).
kuvo_shared_pch(kuvo_cli_pch <CLI/CLI.hpp> <filesystem> <functional> <string> <vector>)

function(kuvo_use_cli_pch target)
  kuvo_reuse_pch(${target} kuvo_cli_pch)
endfunction()
