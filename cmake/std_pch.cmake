# The standard library's headers that vboard's layers and the kit library
# include, parsed once per build: they are half the compile time of a typical
# unit. kuvo_use_std_pch(target) gives a target's units the result (flags
# and definitions as this one's). The firmware's host build has flags of its
# own and parses its few headers itself. So does GCC's optimised build: there
# GCC 12's -Wstringop-overflow and -Warray-bounds misfire on inlined
# std::string code when the headers come first (as -Wrestrict does anyway).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  function(kuvo_use_std_pch target)
  endfunction()
  return()
endif()
kuvo_shared_pch(kuvo_std_pch <algorithm> <array> <cstdint> <cstdio> <cstring> <deque> <filesystem> <functional> <map>
                <memory> <optional> <span> <stdexcept> <string> <string_view> <vector>)

function(kuvo_use_std_pch target)
  kuvo_reuse_pch(${target} kuvo_std_pch)
endfunction()
