# Writes OUT, a header with the source tree's git description, when it has
# changed: run at every build, so that --version names the commit built.
execute_process(COMMAND git describe --tags --always --dirty
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR description STREQUAL "")
  set(description "unknown")
endif()
set(text "#pragma once\n#define KUVO_GIT_DESCRIPTION \"${description}\"\n")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
