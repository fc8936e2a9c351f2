# Precompiled headers that several targets share. kuvo_shared_pch(name
# headers...) builds one in the target `name` (it has no code of its own: one
# empty unit); kuvo_reuse_pch(target name) gives a target's units the result.
# Their compile flags and definitions must match the header's (a mismatch is
# an error of -Winvalid-pch, not a slower build).
function(kuvo_shared_pch name)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}/empty.cpp CONTENT "")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/${name}/empty.cpp)
  target_compile_options(${name} PRIVATE ${KUVO_WARNINGS})
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

function(kuvo_reuse_pch target name)
  target_precompile_headers(${target} REUSE_FROM ${name})
  if(KUVO_CCACHE_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${KUVO_CCACHE_PCH_LAUNCHER}")
  endif()
endfunction()
