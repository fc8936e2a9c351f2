# Read by CTest when it starts (tests/CMakeLists.txt, kuvo_suites): the
# suites of one GoogleTest binary, each a CTest test that runs the suite's
# tests in a process of their own. Set by the file that includes this one:
#   KUVO_SUITES_BINARY      the test binary
#   KUVO_SUITES_PREFIX      the first part of each test's name (PREFIX.Suite)
#   KUVO_SUITES_FILTER      the binary's tests to take (a --gtest_filter)
#   KUVO_SUITES_DIR         the folder the tests run in
#   KUVO_SUITES_PROPERTIES  properties of every test (TIMEOUT, COST, ...)
# A test named DISABLED_... (or in such a suite) is a test of its own,
# disabled, so that the report shows it did not run.
set(bin "${KUVO_SUITES_BINARY}")
set(prefix "${KUVO_SUITES_PREFIX}")
if(NOT EXISTS "${bin}")
  add_test("${prefix}" /bin/sh -c "echo '${bin} is not built (make test builds it)'; exit 1")
  return()
endif()
execute_process(COMMAND "${bin}" --gtest_list_tests --gtest_also_run_disabled_tests "--gtest_filter=${KUVO_SUITES_FILTER}"
                WORKING_DIRECTORY "${KUVO_SUITES_DIR}" TIMEOUT 60
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
  # The listing itself fails: a test that shows how.
  add_test("${prefix}" "${bin}" --gtest_list_tests)
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(suites "")
foreach(line IN LISTS lines)
  # "Suite.", "Cpu/Suite.  # TypeParam = ...", "  Test", "  Case/3  # GetParam() = ..."
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$")
    set(test "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
      add_test("${prefix}.${suite}.${test}" "${bin}" "--gtest_filter=${suite}.${test}")
      set_tests_properties("${prefix}.${suite}.${test}" PROPERTIES DISABLED TRUE)
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

foreach(suite IN LISTS suites)
  set(name "${prefix}.${suite}")
  add_test("${name}" "${bin}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${KUVO_SUITES_DIR}"
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${KUVO_SUITES_PROPERTIES})
endforeach()
