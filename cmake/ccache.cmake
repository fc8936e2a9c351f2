# Compiles through ccache when it is installed (KUVO_CCACHE=OFF to build
# without). Its cache is build/ccache of the tree, so that a build writes
# nothing outside build/; a CCACHE_DIR in the environment (a developer's own
# cache, shared by clones) takes its place. Paths under the source folder are
# hashed relative to it and the build folder is left out of the hash, so two
# clones with one CCACHE_DIR share their objects. A launcher given by the caller (CMAKE_<LANG>_COMPILER_LAUNCHER, on
# the command line or in the environment) is kept, except for the board image:
# its objects hash their folder, so that their debugging information (the
# compiler's folder, which file names are relative to) is this tree's, for
# the profiler, coverage and GDB.
option(KUVO_CCACHE "Compile through ccache when it is installed" ON)
if(KUVO_CCACHE)
  find_program(KUVO_CCACHE_PROGRAM ccache)
  if(KUVO_CCACHE_PROGRAM)
    if(DEFINED ENV{CCACHE_DIR})
      set(KUVO_CCACHE_DIR $ENV{CCACHE_DIR})
    else()
      set(KUVO_CCACHE_DIR ${CMAKE_SOURCE_DIR}/build/ccache)
    endif()
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_DIR=${KUVO_CCACHE_DIR} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1)
    foreach(lang C CXX ASM)
      if(CMAKE_CROSSCOMPILING)
        set(CMAKE_${lang}_COMPILER_LAUNCHER
            ${CMAKE_COMMAND} -E env --unset=CCACHE_NOHASHDIR CCACHE_DIR=${KUVO_CCACHE_DIR} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
            ${KUVO_CCACHE_PROGRAM})
      elseif(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER AND NOT DEFINED ENV{CMAKE_${lang}_COMPILER_LAUNCHER})
        set(CMAKE_${lang}_COMPILER_LAUNCHER ${launcher} ${KUVO_CCACHE_PROGRAM})
        # Units compiled with a precompiled header (the tests) are cached only
        # when ccache may ignore the header's macros and __TIME__ (none of
        # them has a time stamp; the firmware's banner has, and keeps the
        # strict rule).
        if(lang STREQUAL CXX)
          set(KUVO_CCACHE_PCH_LAUNCHER ${launcher} CCACHE_SLOPPINESS=pch_defines,time_macros ${KUVO_CCACHE_PROGRAM})
        endif()
      endif()
    endforeach()
  endif()
endif()
