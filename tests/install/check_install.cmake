# make install's tree works on its own: installs the release build into
# PREFIX, then runs the installed front end and tools from a folder outside
# the build tree's reach (they must find the board image, the kit and the
# wallpaper in PREFIX/share/kuvo) and asks each for --version.
#   cmake -DBUILD=<release build> -DPREFIX=<empty folder> -DBOARD=<board build> -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed (${status})")
endif()

set(share ${PREFIX}/share/kuvo)
foreach(file kuvo.elf kuvo.bin kuvo.gdb sounds.bin wallpaper.bmp scenarios/demo.kuvo)
  if(NOT EXISTS ${share}/${file})
    message(FATAL_ERROR "not installed: share/kuvo/${file}")
  endif()
endforeach()

foreach(tool kuvo-run kuvo-compare kit_build kit_gen png2bmp wallpaper_gen)
  execute_process(COMMAND ${PREFIX}/bin/${tool} --version OUTPUT_VARIABLE said RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT said MATCHES "^kuvo [0-9.]+ \\(git [^)]+\\)\n$")
    message(FATAL_ERROR "${tool} --version: exit ${status}, said '${said}'")
  endif()
endforeach()

# The defaults the help shows are the installed data.
execute_process(COMMAND ${PREFIX}/bin/kuvo-run --help OUTPUT_VARIABLE help)
foreach(default "--elf TEXT=${share}/kuvo.elf" "--kit TEXT=${share}/sounds.bin" "--wallpaper TEXT=${share}/wallpaper.bmp")
  string(FIND "${help}" "${default}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "kuvo-run --help does not show '${default}':\n${help}")
  endif()
endforeach()

# A short run of the board image, from inside PREFIX.
execute_process(COMMAND ${PREFIX}/bin/kuvo-run --seconds 0.5 --quiet --out ${PREFIX}/run
                WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE status ERROR_VARIABLE err)
file(READ ${PREFIX}/run/summary.json summary)
if(NOT status EQUAL 0 OR NOT summary MATCHES "\"result\": \"ok\"")
  message(FATAL_ERROR "the installed kuvo-run: exit ${status}\n${err}\n${summary}")
endif()
