# The layer rule of vboard/: a file of a layer includes headers of its own
# layer and of the layers below it, never of one above.
#
#   cmake -DROOT=<dir> -DLAYERS=<folder>=<lower>,<lower>|... -P check_layers.cmake
#
# ROOT holds one folder per layer; LAYERS names each folder with the folders it
# may include (vboard/CMakeLists.txt passes its link graph). An include is
# taken relative to the including file first, then to ROOT, so a "../" path
# is judged by where it lands. Every upward include, and every file outside
# the layers' folders, is listed, then the check fails.
cmake_minimum_required(VERSION 3.25)

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
set(folders "")
string(REPLACE "|" ";" layers "${LAYERS}")
foreach(entry IN LISTS layers)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(LENGTH parts n)
  set(allowed ${folder})
  if(n GREATER 1)
    list(GET parts 1 lower)
    string(REPLACE "," ";" lower "${lower}")
    list(APPEND allowed ${lower})
  endif()
  set(allowed_${folder} ${allowed})
  list(APPEND folders ${folder})
endforeach()

# The layer a path relative to ROOT lies in: the longest layer folder it is in.
function(layer_of path out)
  set(best "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" len)
    string(LENGTH "${best}" best_len)
    if(path MATCHES "^${folder}/[^/]+$" AND len GREATER best_len)
      set(best ${folder})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(violations "")
# A file outside every layer folder belongs to no library.
file(GLOB strays ${ROOT}/*.h ${ROOT}/*.cpp)
foreach(file IN LISTS strays)
  file(RELATIVE_PATH shown ${ROOT} ${file})
  list(APPEND violations "${shown} is in no layer's folder")
endforeach()
foreach(folder IN LISTS folders)
  file(GLOB files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines)
    file(RELATIVE_PATH shown ${ROOT} ${file})
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(included ${CMAKE_MATCH_1})
      get_filename_component(dir ${file} DIRECTORY)
      get_filename_component(target ${included} ABSOLUTE BASE_DIR ${dir})
      if(NOT EXISTS ${target})
        get_filename_component(target ${included} ABSOLUTE BASE_DIR ${ROOT})
      endif()
      file(RELATIVE_PATH path ${ROOT} ${target})
      layer_of("${path}" layer)
      if(layer AND NOT layer IN_LIST allowed_${folder})
        string(REPLACE ";" ", " may "${allowed_${folder}}")
        list(APPEND violations "${shown}:${number} includes ${path}, of ${layer} (${folder} may include ${may})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "vboard's layer rule broken:\n  ${text}")
endif()
