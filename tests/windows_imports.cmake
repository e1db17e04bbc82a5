# A program built for Windows imports only Windows' own DLLs: every
# third-party library is linked in.
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<file.exe> -P windows_imports.cmake
# (or include()d with both set).
cmake_minimum_required(VERSION 3.25)
set(system_dlls kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 ws2_32 bcrypt crypt32 secur32
                msvcrt ntdll shlwapi comdlg32 comctl32 iphlpapi normaliz wldap32 userenv dbghelp uxtheme
                dwmapi imm32 winmm version dnsapi shcore)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "no imported DLLs found in ${PROGRAM}")
endif()
foreach(line IN LISTS names)
  string(REGEX REPLACE "DLL Name: ([^\n]+)" "\\1" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" base "${lower}")
  if(NOT base IN_LIST system_dlls AND NOT base MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which is not one of Windows' own DLLs")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
