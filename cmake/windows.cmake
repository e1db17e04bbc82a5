# The Windows cross build (cmake/mingw-w64.cmake): the portable core and its
# unit tests. Header-only libraries come from the host's Debian packages
# through a folder that holds only them (the host's /usr/include must never be
# on the cross compiler's path); GoogleTest is built from Debian's source;
# C libraries without a Debian mingw package come from scripts/win-deps.
set(VANTLE_GUI OFF CACHE BOOL "" FORCE)
set(VANTLE_BUILD_UI OFF CACHE BOOL "" FORCE)
if(VANTLE_SANITIZE)
  message(FATAL_ERROR "mingw-w64 has no sanitizers: configure the Windows build with VANTLE_SANITIZE=OFF")
endif()

set(VANTLE_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VANTLE_HOST_HEADERS})
foreach(dir nlohmann fmt stb)
  if(NOT EXISTS ${VANTLE_HOST_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${VANTLE_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VANTLE_HOST_HEADERS})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${VANTLE_HOST_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
# Debian's libstb is the header library's implementations compiled as they
# stand; here the one the core uses, image resizing, from the same header.
file(WRITE ${CMAKE_BINARY_DIR}/stb_image_resize.c
     "#define STB_IMAGE_RESIZE_IMPLEMENTATION\n#include <stb/stb_image_resize.h>\n")
add_library(stb STATIC ${CMAKE_BINARY_DIR}/stb_image_resize.c)
target_include_directories(stb SYSTEM PUBLIC ${VANTLE_HOST_HEADERS})

# Third-party C libraries built for Windows by scripts/win-deps (pkg-config
# files under <prefix>/lib/pkgconfig); never the host's .pc files.
set(VANTLE_WIN_DEPS "" CACHE PATH "Prefix of the third-party libraries built for Windows")
if(VANTLE_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${VANTLE_WIN_DEPS}/lib/pkgconfig)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VANTLE_WIN_DEPS})
else()
  set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_BINARY_DIR}/no-pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
find_package(PkgConfig REQUIRED)

# The subsystems that build for Windows today (the rest need libraries that
# have no Windows build here yet, see the README).
set(VANTLE_WIN_SUBSYSTEMS util platform host)
if(VANTLE_WIN_DEPS)
  pkg_check_modules(VANTLE_WIN_SODIUM IMPORTED_TARGET libsodium)
  # ICU is optional (scripts/win-deps builds it on request): without it the
  # records' Unicode rules use the system's own functions.
  pkg_check_modules(VANTLE_WIN_ICU_PC QUIET icu-uc)
  set(VANTLE_WIN_ICU ${VANTLE_WIN_ICU_PC_FOUND})
  if(VANTLE_WIN_SODIUM_FOUND)
    list(APPEND VANTLE_WIN_SUBSYSTEMS config records)
  endif()
endif()
# The projects list: config and records are all it needs beyond the OS layer.
if("records" IN_LIST VANTLE_WIN_SUBSYSTEMS)
  list(APPEND VANTLE_WIN_SUBSYSTEMS projects)
endif()
# Brotli's decoder, libcurl over Schannel and Argon2 (scripts/win-deps): the
# page's table, the main program's side of dictation, sync and the updater.
if(VANTLE_WIN_DEPS AND VANTLE_WIN_SODIUM_FOUND)
  pkg_check_modules(VANTLE_WIN_BROTLI QUIET libbrotlidec)
  pkg_check_modules(VANTLE_WIN_CURL QUIET libcurl)
  pkg_check_modules(VANTLE_WIN_ARGON2 QUIET libargon2)
  if(VANTLE_WIN_BROTLI_FOUND)
    list(APPEND VANTLE_WIN_SUBSYSTEMS webui)
  endif()
  if(VANTLE_WIN_CURL_FOUND)
    list(APPEND VANTLE_WIN_SUBSYSTEMS voice)
    if(VANTLE_WIN_ARGON2_FOUND)
      list(APPEND VANTLE_WIN_SUBSYSTEMS sync)
    endif()
    if(VANTLE_WIN_BROTLI_FOUND)
      list(APPEND VANTLE_WIN_SUBSYSTEMS update)
    endif()
  endif()
  # OpenSSL, GMime over GLib, and gumbo: mail, ahead of the assistant that
  # reads it.
  pkg_check_modules(VANTLE_WIN_MAIL QUIET openssl gmime-3.0 gumbo)
  if(VANTLE_WIN_MAIL_FOUND AND "records" IN_LIST VANTLE_WIN_SUBSYSTEMS)
    list(APPEND VANTLE_WIN_SUBSYSTEMS mail)
  endif()
  # libpng over zlib: screenshots, and the assistant's pictures (with curl).
  pkg_check_modules(VANTLE_WIN_PNG QUIET IMPORTED_TARGET libpng)
  if(VANTLE_WIN_PNG_FOUND AND "records" IN_LIST VANTLE_WIN_SUBSYSTEMS)
    list(APPEND VANTLE_WIN_SUBSYSTEMS shots)
    if(VANTLE_WIN_CURL_FOUND)
      list(APPEND VANTLE_WIN_SUBSYSTEMS ai)
    endif()
  endif()
endif()
# The app layer lists every module it starts: it builds once they all do
# (mail aside: without it, mail is not in the list). Its folder comes before
# the subsystems' own, as on Linux.
set(app_needs records projects webui shots ai voice sync update)
set(app_ready ON)
foreach(sub IN LISTS app_needs)
  if(NOT sub IN_LIST VANTLE_WIN_SUBSYSTEMS)
    set(app_ready OFF)
  endif()
endforeach()
if(app_ready)
  list(INSERT VANTLE_WIN_SUBSYSTEMS 3 app)
endif()
if("webui" IN_LIST VANTLE_WIN_SUBSYSTEMS)
  # The stand-in page's table, written by the embedding tool built for this
  # machine with its own compiler and Brotli encoder (no Node in this build).
  find_program(VANTLE_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(embed ${CMAKE_BINARY_DIR}/host-tools/embed_assets)
  set(PH ${CMAKE_SOURCE_DIR}/ui/placeholder)
  add_custom_command(
    OUTPUT ${embed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
    COMMAND ${VANTLE_HOST_CXX} -std=c++17 -O1 ${CMAKE_SOURCE_DIR}/ui/tools/embed_assets.cpp -o ${embed} -lbrotlienc
    DEPENDS ${CMAKE_SOURCE_DIR}/ui/tools/embed_assets.cpp
    COMMENT "Building the page embedding tool for this machine"
    VERBATIM)
  set(assets_cpp ${CMAKE_BINARY_DIR}/webui_assets.cpp)
  add_custom_command(
    OUTPUT ${assets_cpp}
    COMMAND ${embed} ${assets_cpp} 1 ${PH} index.html assets/placeholder.js assets/placeholder.css
    DEPENDS ${embed} ${PH}/index.html ${PH}/assets/placeholder.js ${PH}/assets/placeholder.css
    COMMENT "Embedding the stand-in page"
    VERBATIM)
  add_library(vantle_webui_assets STATIC ${assets_cpp})
  target_include_directories(vantle_webui_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
endif()
set(VANTLE_SUBSYSTEMS ${VANTLE_WIN_SUBSYSTEMS})

if(VANTLE_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gmock gtest_main gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()
