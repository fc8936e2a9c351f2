# Build step of a firmware variant: a fresh copy of firmware/ under TREE with
# PATCH applied (paths a/firmware/... as `git diff` writes them).
#   cmake -DSOURCE=<repo> -DPATCH=<file.patch> -DTREE=<dir> -P apply_patch.cmake
file(REMOVE_RECURSE ${TREE}/firmware)
file(COPY ${SOURCE}/firmware DESTINATION ${TREE})
execute_process(COMMAND patch --batch --silent --no-backup-if-mismatch -p1 -d ${TREE} -i ${PATCH}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${TREE}/firmware)
  message(FATAL_ERROR "${PATCH}: does not apply to firmware/ any more; bring its context up to date:\n${out}")
endif()
