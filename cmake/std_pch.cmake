# The standard library's headers that vboard's layers and the asset libraries
# include, parsed once per build: they are half the compile time of a typical
# unit. kuvo_use_std_pch(target) gives a target's units the result; their
# compile flags and definitions must match this one's (a mismatch is an error
# of -Winvalid-pch, not a slower build). The firmware's host build has flags
# of its own and parses its few headers itself. So does GCC's optimised build:
# there GCC 12's -Wstringop-overflow and -Warray-bounds misfire on inlined
# std::string code when the headers come first (as -Wrestrict does anyway).
# (The target that builds it has no code of its own: one empty unit.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  function(kuvo_use_std_pch target)
  endfunction()
  return()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/std_pch/empty.cpp CONTENT "")
add_library(kuvo_std_pch OBJECT ${CMAKE_BINARY_DIR}/std_pch/empty.cpp)
target_compile_options(kuvo_std_pch PRIVATE ${KUVO_WARNINGS})
target_precompile_headers(kuvo_std_pch PRIVATE <algorithm> <array> <cstdint> <cstdio> <cstring> <deque> <filesystem>
                          <functional> <map> <memory> <optional> <span> <stdexcept> <string> <string_view> <vector>)

function(kuvo_use_std_pch target)
  target_precompile_headers(${target} REUSE_FROM kuvo_std_pch)
  if(KUVO_CCACHE_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${KUVO_CCACHE_PCH_LAUNCHER}")
  endif()
endfunction()
