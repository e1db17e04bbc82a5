# The unit suites of the Windows build (cmake/mingw-w64.cmake), each one test
# program run under wine64 by ctest (label "windows"). The sources are the
# Linux suites' own; only the suites whose code builds for Windows are listed.
set(VANTLE_TEST_SUPPORT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/temp_dir.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/support/fakes.cpp)
add_library(vantle_test_support STATIC ${VANTLE_TEST_SUPPORT_SOURCES})
vantle_target(vantle_test_support)
target_include_directories(vantle_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantle_test_support PUBLIC vantle_util GTest::gtest GTest::gmock Threads::Threads)
# setenv, unsetenv and mkdtemp for the suites' own code.
target_compile_options(vantle_test_support PUBLIC -include ${CMAKE_CURRENT_SOURCE_DIR}/support/win_compat.h)

# A Wine prefix is made once before the suites run side by side.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 300)

function(vantle_win_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  vantle_target(${name})
  target_link_libraries(${name} PRIVATE vantle_test_support ${T_LIBS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300
                       ENVIRONMENT "VANTLE_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

set(T ${CMAKE_CURRENT_SOURCE_DIR})
vantle_win_test(util_tests SOURCES ${T}/util/json_test.cpp ${T}/util/atomic_write_test.cpp ${T}/util/log_test.cpp
                ${T}/util/utf8_test.cpp ${T}/util/path_search_test.cpp LIBS vantle_util)
if(TARGET vantle_config)
  vantle_win_test(host_tests SOURCES ${T}/host/dispatcher_test.cpp LIBS vantle_host)
endif()
