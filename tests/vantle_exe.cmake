# Vantle.exe as built for Windows: it imports only Windows' own DLLs
# (windows_imports.cmake), and it starts under Wine: the installer
# check without an installer ends with its refusal (2).
#   cmake -DOBJDUMP=<objdump> -DEMULATOR=<wine-run> -DPROGRAM=<Vantle.exe> -P vantle_exe.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/windows_imports.cmake)

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --verify-release-installer RESULT_VARIABLE rc)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "Vantle.exe --verify-release-installer without an installer ended with ${rc}, not 2")
endif()
