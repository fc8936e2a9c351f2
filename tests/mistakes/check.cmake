# One run of a runner on a firmware, judged by its outcome.
#   RUNNER, ARGS    the runner and its arguments (separated by |)
#   OUT             its out folder
#   SYMPTOMS        a file of regular expressions, one a line
#   EXPECT caught   the run fails (exit status 1) and what it shows matches the one symptom
#   EXPECT passes   the run passes (exit status 0) and what it shows matches none of them
# What the run shows: the runner's output (with --verbose, the models' guest
# errors as they happen) and the console log it wrote.
string(REPLACE "|" ";" ARGS "${ARGS}")
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${RUNNER} ${ARGS} --out ${OUT}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(seen "${out}${err}")
if(EXISTS ${OUT}/uart.log)
  file(READ ${OUT}/uart.log console)
  string(APPEND seen "--- uart.log ---\n${console}\n")
endif()

file(STRINGS ${SYMPTOMS} symptoms)
if(EXPECT STREQUAL "caught")
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "expected the run to fail (exit status 1); it ended with ${status}:\n${seen}")
  endif()
  string(REGEX MATCH "${symptoms}" shown "${seen}")
  if(shown STREQUAL "")
    message(FATAL_ERROR "the run failed, but without the symptom /${symptoms}/:\n${seen}")
  endif()
  message(STATUS "caught: ${shown}")
else()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "expected the run to pass; it ended with ${status}:\n${seen}")
  endif()
  foreach(symptom IN LISTS symptoms)
    string(REGEX MATCH "${symptom}" shown "${seen}")
    if(NOT shown STREQUAL "")
      message(FATAL_ERROR "the run passed, but shows '${shown}', a mistake's symptom:\n${seen}")
    endif()
  endforeach()
endif()
