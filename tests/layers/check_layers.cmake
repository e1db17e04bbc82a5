# Fails when a file under SRC includes a layer above its own.
#   cmake -DSRC=<folder> -P check_layers.cmake
#
# Layers, lowest first; a file may include its own layer and any below:
#   util  <-  platform  <-  host  <-  subsystems  <-  app  <-  main.cpp (main_windows.cpp)
# Every other top folder of src/ is a subsystem (config, records, webui,
# shots, projects, mail, ai, voice, sync, update, ...); a subsystem may
# include another subsystem's headers.
# One exception: the Linux web view (platform/linux) serves the page's
# assets from webui's table.
cmake_minimum_required(VERSION 3.25)
if(NOT SRC)
  message(FATAL_ERROR "SRC not set")
endif()

function(layer_of top out)
  if(top STREQUAL "util")
    set(${out} 0 PARENT_SCOPE)
  elseif(top STREQUAL "platform")
    set(${out} 1 PARENT_SCOPE)
  elseif(top STREQUAL "host")
    set(${out} 2 PARENT_SCOPE)
  elseif(top STREQUAL "app")
    set(${out} 4 PARENT_SCOPE)
  elseif(top STREQUAL "main.cpp" OR top STREQUAL "main_windows.cpp")
    set(${out} 5 PARENT_SCOPE)
  else()
    set(${out} 3 PARENT_SCOPE)
  endif()
endfunction()

set(allowed "platform/linux -> webui")

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
file(GLOB tops RELATIVE ${SRC} ${SRC}/*)
set(bad "")
foreach(f IN LISTS files)
  string(REGEX MATCH "^[^/]+" top "${f}")
  layer_of(${top} own)
  file(STRINGS ${SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" inc "${line}")
    string(REGEX MATCH "^[^/]+" itop "${inc}")
    if(inc STREQUAL itop OR NOT itop IN_LIST tops)
      continue()  # not a path into src/ (a local or system header)
    endif()
    layer_of(${itop} target)
    if(target GREATER own)
      string(REGEX MATCH "^[^/]+/[^/]+" sub "${f}")
      if("${sub} -> ${itop}" IN_LIST allowed)
        continue()
      endif()
      list(APPEND bad "${f}: #include \"${inc}\" points up (${top} -> ${itop})")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "Includes against the layers:\n${text}")
endif()
message(STATUS "layers: ${SRC} is clean")
