# CLI11 is a header-only library, and a heavy one: every command line of the
# front ends and the tools parses it. It is parsed once here, and
# kuvo_use_cli_pch(target) gives a target's units the result (their compile
# flags must match this one's: no target-specific defines that the standard
# headers read, such as SDL's -D_REENTRANT).
# (The target that builds it has no code of its own: one empty unit.)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cli_pch/empty.cpp CONTENT "")
add_library(kuvo_cli_pch OBJECT ${CMAKE_BINARY_DIR}/cli_pch/empty.cpp)
target_compile_options(kuvo_cli_pch PRIVATE ${KUVO_WARNINGS})
target_precompile_headers(kuvo_cli_pch PRIVATE <CLI/CLI.hpp> <filesystem> <functional> <string> <vector>)

function(kuvo_use_cli_pch target)
  target_precompile_headers(${target} REUSE_FROM kuvo_cli_pch)
  if(KUVO_CCACHE_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${KUVO_CCACHE_PCH_LAUNCHER}")
  endif()
endfunction()
