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

# EXCLUDE: gtest patterns of cases that check the Linux desktop's own rules
# (XDG folders, the execute bit, ':'-separated PATH, POSIX permissions).
# WRAP: a Linux command line that runs the program (under Wine) beside a peer.
function(vantle_win_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;EXCLUDE;WRAP" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  vantle_target(${name})
  target_link_libraries(${name} PRIVATE vantle_test_support ${T_LIBS} GTest::gtest_main)
  set(filter)
  if(T_EXCLUDE)
    list(JOIN T_EXCLUDE ":" excluded)
    set(filter --gtest_filter=-${excluded})
  endif()
  if(T_WRAP)
    add_test(NAME ${name} COMMAND ${T_WRAP} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}> ${filter})
  else()
    add_test(NAME ${name} COMMAND ${name} ${filter})
  endif()
  # A crash under Wine may still end with status 0 (its debugger reports and
  # exits): the output decides as well.
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300
                       ENVIRONMENT "VANTLE_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                       FAIL_REGULAR_EXPRESSION "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
endfunction()

set(T ${CMAKE_CURRENT_SOURCE_DIR})
vantle_win_test(util_tests SOURCES ${T}/util/json_test.cpp ${T}/util/atomic_write_test.cpp ${T}/util/log_test.cpp
                ${T}/util/utf8_test.cpp ${T}/util/path_search_test.cpp ${T}/util/os_fs_test.cpp ${T}/util/net_test.cpp
                ${T}/util/os_test.cpp ${T}/util/capped_transfer_test.cpp LIBS vantle_util)
# The system's own words, as the Windows build has them.
vantle_win_test(platform_tests SOURCES ${T}/platform/words_test.cpp LIBS vantle_platform)
if(TARGET vantle_config)
  vantle_win_test(host_tests SOURCES ${T}/host/dispatcher_test.cpp LIBS vantle_host vantle_config)
  vantle_win_test(config_tests SOURCES ${T}/config/config_record_test.cpp ${T}/config/system_rules_test.cpp
                  ${T}/config/paths_test.cpp ${T}/config/shared_secrets_test.cpp LIBS vantle_config
                  EXCLUDE PosixRules.* InstallKind.PosixRule InstallKind.RealFoldersAndAFolderNamedUninstall
                          DataDir.Resolution ConfigTest.DefaultRootsKeepTheirOrderAndSkipFiles
                          ConfigTest.SetupKeepsDamagedFileAndCopiesItAside
                          ConfigTest.SetupTreatsUnreadableFileAsReadFailure ConfigTest.SetupEditorFix)
  # Against the real Credential Manager of Wine.
  vantle_win_test(config_credentials_tests SOURCES ${T}/config/credentials_test.cpp
                  LIBS vantle_config vantle_platform_windows)
  target_compile_definitions(config_credentials_tests PRIVATE VANTLE_TEST_WIN_CREDENTIALS)
endif()
if(TARGET vantle_records)
  # Without crash_test.cpp: it kills a writer child with POSIX signals.
  vantle_win_test(records_tests
    SOURCES ${T}/records/record_test.cpp ${T}/records/store_test.cpp ${T}/records/mutation_test.cpp
            ${T}/records/snippets_test.cpp ${T}/records/tasks_test.cpp ${T}/records/reminders_test.cpp
            ${T}/records/ics_test.cpp ${T}/records/hosts_test.cpp ${T}/records/mail_accounts_test.cpp
            ${T}/records/commands_test.cpp ${T}/records/concurrency_test.cpp ${T}/records/records_test_util.cpp
            ${T}/records/files_bytes_test.cpp ${T}/records/unicode_test.cpp ${T}/records/file_memory_test.cpp
    LIBS vantle_records vantle_config
    # Wine has no symbolic links.
    EXCLUDE RecordFileInMemory.AFileWrittenUnderAnotherNameOfTheSameFolderIsSeen)
  target_compile_definitions(records_tests PRIVATE RECORDS_FIXTURE_DIR="${T}/records/fixtures")
endif()

# The speech helper against the Windows build of whisper.cpp: its own pieces,
# and its command loop over real files with a model generated under Wine
# first. The helper program itself answers over its standard streams.
if(TARGET vantle-voice-sse)
  add_executable(vantle_voice_make_model ${T}/voice/make_model.cpp ${CMAKE_SOURCE_DIR}/voice/model_layout.cpp)
  target_include_directories(vantle_voice_make_model PRIVATE ${CMAKE_SOURCE_DIR}/voice)
  target_compile_options(vantle_voice_make_model PRIVATE ${VANTLE_WARNINGS} -O2)
  set(VOICE_MODEL_A ${CMAKE_CURRENT_BINARY_DIR}/voice-tiny-a.bin)
  add_test(NAME voice_model COMMAND vantle_voice_make_model ${VOICE_MODEL_A} --seed 1 --tag a --word 1067)
  set_tests_properties(voice_model PROPERTIES FIXTURES_SETUP voice_model FIXTURES_REQUIRED wine
                       LABELS windows TIMEOUT 300)

  vantle_win_test(voice_unit_tests
    SOURCES ${T}/voice/unit_test.cpp ${T}/voice/helper_files_test.cpp $<TARGET_OBJECTS:vantle_voice_helper>
    LIBS vantle_whisper_sse)
  target_include_directories(voice_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/voice)
  target_compile_definitions(voice_unit_tests PRIVATE VOICE_MODEL_A="${VOICE_MODEL_A}")
  set_property(TEST voice_unit_tests APPEND PROPERTY FIXTURES_REQUIRED voice_model)

  add_test(NAME voice_helper_streams
    COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
            -DHELPER=$<TARGET_FILE:vantle-voice-sse> -DMODEL=${VOICE_MODEL_A}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/voice-streams -P ${T}/voice/helper_streams.cmake)
  set_tests_properties(voice_helper_streams PROPERTIES FIXTURES_REQUIRED "wine;voice_model"
                       LABELS windows TIMEOUT 300)
endif()

# The projects list over real folders. No git runs under Wine: the cases that
# make repositories with it are left out, as are those that need symbolic
# links (Wine makes none) or the execute bit.
if(TARGET vantle_projects)
  vantle_win_test(projects_tests
    SOURCES ${T}/projects/scan_test.cpp ${T}/projects/cache_test.cpp ${T}/projects/projects_test_util.cpp
    LIBS vantle_projects vantle_config
    # git: ProjectCache.EmptyUntilTheFirstScanThenEventOnlyOnChange ProjectScan.RealRepositoriesBranchesAndRemotes
    # ProjectScan.WorktreeUsesSharedConfigAndOwnIndex ProjectScan.IndexBefore1970GivesZero; symbolic links:
    # ProjectCache.Commands ProjectScan.WalkLimits ProjectScan.SmallFileCaps ProjectScan.LocalDiskPaths (also
    # the Linux path rule); a folder's time (mingw's runtime sets only a file's):
    # ProjectCache.OrderPinnedThenOpenedThenModified; CandidateAndEntryBudgets makes ten thousand folders, a
    # minute under Wine.
    EXCLUDE ProjectCache.EmptyUntilTheFirstScanThenEventOnlyOnChange ProjectScan.RealRepositoriesBranchesAndRemotes
            ProjectScan.WorktreeUsesSharedConfigAndOwnIndex ProjectScan.IndexBefore1970GivesZero
            ProjectCache.Commands ProjectScan.WalkLimits ProjectScan.SmallFileCaps ProjectScan.LocalDiskPaths
            ProjectCache.OrderPinnedThenOpenedThenModified ProjectScan.CandidateAndEntryBudgets)
endif()

# Suites over libcurl (Schannel), Brotli and Argon2. The loopback servers are
# cpp-httplib's plain-http ones (its header-only form, from scripts/win-deps).
if(TARGET vantle_sync OR TARGET vantle_voice OR TARGET vantle_ai)
  add_library(vantle_test_httplib INTERFACE)
  target_include_directories(vantle_test_httplib SYSTEM INTERFACE ${VANTLE_WIN_DEPS}/include)
  target_link_libraries(vantle_test_httplib INTERFACE ws2_32)
endif()
if(TARGET vantle_sync)
  add_library(vantle_test_sync_server STATIC ${T}/support/sync_server.cpp)
  vantle_target(vantle_test_sync_server)
  target_link_libraries(vantle_test_sync_server PUBLIC vantle_test_support PRIVATE vantle_test_httplib)
  # Without tls_test.cpp: its https server needs cpp-httplib's OpenSSL side.
  vantle_win_test(sync_tests
    SOURCES ${T}/sync/crypto_test.cpp ${T}/sync/identity_test.cpp ${T}/sync/client_test.cpp
            ${T}/sync/sync_server_test.cpp ${T}/sync/account_test.cpp ${T}/sync/session_test.cpp
            ${T}/sync/import_test.cpp ${T}/sync/web_address_test.cpp ${T}/sync/engine_test.cpp
            ${T}/sync/pass_test.cpp
    LIBS vantle_sync vantle_records vantle_config vantle_test_sync_server vantle_test_httplib)
  # Its cases wait on purpose (timeouts, stalled servers), about 100 s in one
  # run: two halves of the one program run side by side.
  add_test(NAME sync_tests_2 COMMAND sync_tests)
  foreach(shard 0 1)
    if(shard EQUAL 0)
      set(name sync_tests)
    else()
      set(name sync_tests_2)
    endif()
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300
      ENVIRONMENT "VANTLE_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};GTEST_TOTAL_SHARDS=2;GTEST_SHARD_INDEX=${shard}"
      FAIL_REGULAR_EXPRESSION "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
  endforeach()
endif()
# The page's table, the updater's pure rules and the main program's side of
# dictation in one program (one link). The updater's peer suites stay on
# Linux: their keys and signatures come from Debian's minisign program and
# the swap script runs under /bin/sh.
if(TARGET vantle_webui AND TARGET vantle_update AND TARGET vantle_voice)
  vantle_win_test(services_tests
    SOURCES ${T}/webui/webui_test.cpp ${T}/update/version_test.cpp ${T}/update/swap_text_test.cpp
            ${T}/voice/app_unit_test.cpp
    LIBS vantle_webui vantle_update vantle_voice vantle_config vantle_test_httplib)
endif()

# The seam's Windows backends against the Win32 calls Wine implements, with a
# small program of their own to start (beside the suites in bin/).
if(TARGET vantle_platform_windows)
  add_executable(vantle_win_test_child ${T}/platform_windows/test_child.cpp)
  vantle_target(vantle_win_test_child)
  target_link_libraries(vantle_win_test_child PRIVATE vantle_platform_windows nlohmann_json::nlohmann_json shell32)
  target_link_options(vantle_win_test_child PRIVATE -municode)
  vantle_win_test(platform_windows_tests
    SOURCES ${T}/platform_windows/credentials_test.cpp ${T}/platform_windows/processes_test.cpp
            ${T}/platform_windows/desktop_test.cpp ${T}/platform_windows/shortcuts_test.cpp
            ${T}/platform_windows/app_integration_test.cpp ${T}/platform_windows/window_test.cpp
            ${T}/platform_windows/audio_test.cpp ${T}/platform_windows/capture_test.cpp
            ${T}/platform_windows/ui_loop_test.cpp ${T}/platform_windows/drag_test.cpp
            ${T}/platform_windows/control_pipe_test.cpp
    LIBS vantle_platform_windows
    EXCLUDE Windowed* PulseWasapi*)
  add_dependencies(platform_windows_tests vantle_win_test_child)
  # Wine makes top-level windows only with a display driver: the suites that
  # need them run on a private Xvfb display, in a Wine prefix of their own.
  add_test(NAME platform_windows_window_tests
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run-xvfb $<TARGET_FILE:platform_windows_tests>
                   --gtest_filter=Windowed*)
  # Microphone capture: Wine's PulseAudio driver against a private daemon.
  add_test(NAME platform_windows_audio_tests
           COMMAND ${T}/platform_windows/with_pulse ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:platform_windows_tests> --gtest_filter=PulseWasapi*)
  set_tests_properties(platform_windows_audio_tests PROPERTIES FIXTURES_REQUIRED wine LABELS windows
                       TIMEOUT 300
                       FAIL_REGULAR_EXPRESSION "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
  set_tests_properties(platform_windows_window_tests PROPERTIES LABELS windows TIMEOUT 300
                       FAIL_REGULAR_EXPRESSION "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
endif()

# Screenshots: the codec, the folder rules over real files (names in any
# script) and the commands over the platform fakes. Symbolic links are made
# where the system allows (not under Wine).
if(TARGET vantle_shots)
  set(S ${T}/shots)
  vantle_win_test(shots_tests
    SOURCES ${S}/shots_test_util.cpp ${S}/image_test.cpp ${S}/folder_test.cpp ${S}/capture_test.cpp
            ${S}/retention_test.cpp ${S}/paste_test.cpp ${S}/ocr_test.cpp ${S}/drag_test.cpp
    LIBS vantle_shots)
endif()

# Mail: message to text over the Linux suites' own expected files, the IMAP
# rules, and the sessions and the module against the same loopback dovecot as
# on Linux. Wine cannot start and wait for a Linux program, so the mail test
# peer (tests/mail/peer_main.cpp over the Linux harness, built for this
# machine) does it for the suites: tests/mail/with_peer runs it beside each.
if(TARGET vantle_mail)
  set(M ${T}/mail)
  find_program(VANTLE_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(mail_peer ${CMAKE_CURRENT_BINARY_DIR}/host-tools/mail_test_peer)
  add_custom_command(
    OUTPUT ${mail_peer}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/host-tools
    COMMAND ${VANTLE_HOST_CXX} -std=c++20 -O1 -Wall -I${M} ${M}/peer_main.cpp ${M}/harness.cpp
            ${M}/harness_posix.cpp -o ${mail_peer} -pthread
    DEPENDS ${M}/peer_main.cpp ${M}/harness.cpp ${M}/harness_posix.cpp ${M}/harness.h
    COMMENT "Building the mail test peer for this machine"
    VERBATIM)
  add_custom_target(mail_test_peer ALL DEPENDS ${mail_peer})
  set(with_peer ${M}/with_peer ${mail_peer} ${CMAKE_CURRENT_BINARY_DIR}/mail-test-ca)

  add_library(vantle_mail_test_peers STATIC ${M}/harness.cpp ${M}/harness_win.cpp ${M}/fake_imap.cpp
                                            ${M}/tcp_switch.cpp ${M}/loopback.cpp)
  vantle_target(vantle_mail_test_peers)
  target_include_directories(vantle_mail_test_peers PUBLIC ${M})
  target_link_libraries(vantle_mail_test_peers PUBLIC vantle_test_support vantle_util vantle_mail_deps)
  add_dependencies(vantle_mail_test_peers mail_test_peer)

  vantle_win_test(mail_text_tests
    SOURCES ${M}/body_text_test.cpp ${M}/message_test.cpp ${M}/hostile_html_test.cpp ${M}/charset_test.cpp
    LIBS vantle_mail)
  target_compile_definitions(mail_text_tests PRIVATE MAIL_FIXTURES="${M}/fixtures")
  vantle_win_test(mail_protocol_tests SOURCES ${M}/imap_protocol_test.cpp ${M}/imap_host_test.cpp
                  LIBS vantle_mail)
  vantle_win_test(mail_module_tests SOURCES ${M}/commands_test.cpp LIBS vantle_mail vantle_core)
  vantle_win_test(mail_session_tests SOURCES ${M}/session_fake_test.cpp
                  LIBS vantle_mail vantle_mail_test_peers WRAP ${with_peer})
  vantle_win_test(mail_dovecot_tests SOURCES ${M}/dovecot_test.cpp
                  LIBS vantle_mail vantle_mail_test_peers WRAP ${with_peer})
  target_compile_definitions(mail_dovecot_tests PRIVATE MAIL_FIXTURES="${M}/fixtures")
  vantle_win_test(mail_module_dovecot_tests SOURCES ${M}/module_dovecot_test.cpp
                  LIBS vantle_mail vantle_core vantle_mail_test_peers WRAP ${with_peer})
  set_tests_properties(mail_module_dovecot_tests PROPERTIES TIMEOUT 400)
  # The assistant built over the mail module: its tools beside a host without
  # one. The case over dovecot also makes a git project (no git under Wine).
  if(TARGET vantle_ai)
    vantle_win_test(ai_wiring_tests SOURCES ${T}/ai/wiring_test.cpp
      LIBS vantle_core vantle_ai_test_peers vantle_mail_test_peers PkgConfig::VANTLE_WIN_PNG
      EXCLUDE Wired.ToolsReadTheOtherModulesRealData)
  endif()
endif()

# The assistant against its loopback service (plain http: cpp-httplib's https
# side needs OpenSSL). Its zone rules come from the C runtime, which knows only
# US daylight-time dates: the case over a Brazilian clock change stays on Linux.
if(TARGET vantle_ai)
  add_library(vantle_ai_test_peers STATIC ${T}/ai/fake_ai_server.cpp)
  vantle_target(vantle_ai_test_peers)
  target_include_directories(vantle_ai_test_peers PUBLIC ${T}/ai PRIVATE ${T})
  target_link_libraries(vantle_ai_test_peers PUBLIC Threads::Threads PRIVATE vantle_test_httplib)
  vantle_win_test(ai_tests
    SOURCES ${T}/ai/plumbing_test.cpp ${T}/ai/chat_test.cpp ${T}/ai/loop_test.cpp ${T}/ai/tools_test.cpp
            ${T}/ai/usage_test.cpp ${T}/ai/image_test.cpp ${T}/ai/module_test.cpp
    LIBS vantle_ai vantle_ai_test_peers vantle_records PkgConfig::VANTLE_WIN_PNG
    EXCLUDE AiTools.TodayAcrossClockChanges)
endif()

# The app layer over the platform fakes. Without setup_test.cpp: its cases
# check the POSIX permissions the set-up gives the data folder's files. The
# refusals table holds the Linux rules for editors and folders ("C:\\builds"
# is a local folder on Windows; config's suites check the Windows rules).
if(TARGET vantle_app)
  vantle_win_test(app_tests
    SOURCES ${T}/app/state_file_test.cpp ${T}/app/bar_test.cpp ${T}/app/hooks_test.cpp
            ${T}/app/commands_test.cpp ${T}/app/thread_pool_test.cpp ${T}/app/settings_test.cpp
    LIBS vantle_app
    EXCLUDE Apply.RefusalsChangeNothingInEitherLanguage)
endif()

# The program itself: its imports and its start.
if(TARGET Vantle)
  add_test(NAME vantle_exe
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
            -DPROGRAM=$<TARGET_FILE:Vantle> -P ${T}/vantle_exe.cmake)
  set_tests_properties(vantle_exe PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300)
  # End to end, driven through the control pipe of a test build, on a private
  # display in a Wine prefix of its own (the other windowed suite's desktop
  # and hot keys stay apart).
  if(VANTLE_TEST_HOOKS)
    add_executable(vantle_exe_e2e_tests ${T}/platform_windows/vantle_e2e_test.cpp)
    vantle_target(vantle_exe_e2e_tests)
    target_link_libraries(vantle_exe_e2e_tests PRIVATE vantle_test_support vantle_platform_windows
                          GTest::gtest_main advapi32)
    add_dependencies(vantle_exe_e2e_tests Vantle vantle_win_test_child)
    add_test(NAME vantle_exe_e2e_tests
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run-xvfb $<TARGET_FILE:vantle_exe_e2e_tests>)
    set_tests_properties(vantle_exe_e2e_tests PROPERTIES LABELS windows TIMEOUT 300
                         ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-e2e"
                         FAIL_REGULAR_EXPRESSION "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
  endif()
endif()

# The mail module's libraries as scripts/win-deps builds them, linked
# statically into one program and run: a broken library build fails here
# before any mail suite does.
if(VANTLE_WIN_DEPS)
  set(L ${T}/windows_libs)
  set(libs_sources)
  set(libs_libs)
  pkg_check_modules(VANTLE_WIN_GIO QUIET IMPORTED_TARGET gio-2.0)
  if(VANTLE_WIN_GIO_FOUND)
    list(APPEND libs_sources ${L}/glib_test.cpp)
    list(APPEND libs_libs PkgConfig::VANTLE_WIN_GIO)
  endif()
  pkg_check_modules(VANTLE_WIN_GMIME QUIET IMPORTED_TARGET gmime-3.0)
  if(VANTLE_WIN_GMIME_FOUND)
    list(APPEND libs_sources ${L}/gmime_test.cpp)
    list(APPEND libs_libs PkgConfig::VANTLE_WIN_GMIME)
  endif()
  pkg_check_modules(VANTLE_WIN_GUMBO QUIET IMPORTED_TARGET gumbo)
  if(VANTLE_WIN_GUMBO_FOUND)
    list(APPEND libs_sources ${L}/gumbo_test.cpp)
    list(APPEND libs_libs PkgConfig::VANTLE_WIN_GUMBO)
  endif()
  pkg_check_modules(VANTLE_WIN_OPENSSL QUIET IMPORTED_TARGET openssl)
  if(VANTLE_WIN_OPENSSL_FOUND)
    list(APPEND libs_sources ${L}/openssl_test.cpp)
    list(APPEND libs_libs PkgConfig::VANTLE_WIN_OPENSSL)
  endif()
  if(libs_sources)
    vantle_win_test(windows_libs_tests SOURCES ${libs_sources} LIBS ${libs_libs})
    add_test(NAME windows_libs_imports
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:windows_libs_tests>
              -P ${T}/windows_imports.cmake)
    set_tests_properties(windows_libs_imports PROPERTIES LABELS windows TIMEOUT 60)
  endif()
endif()
