# The portable core (base <- platform <- suite <- snapshot <- commands), tallowby-cli
# and their tests. Nothing here needs GTK, WebKit or Node.js.
find_package(Threads REQUIRED)
# One platform file per OS; SQLite is the system's library on Linux and compiled in on
# Windows (cmake/windows.cmake).
if(WIN32)
  set(TALLOWBY_PLATFORM_SOURCE src/platform/win32.cpp)
  set(TALLOWBY_PLATFORM_LIBRARIES shell32 ole32 advapi32)
  set(TALLOWBY_SQLITE SQLite::SQLite3)
else()
  find_package(nlohmann_json 3 REQUIRED)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  set(TALLOWBY_PLATFORM_SOURCE src/platform/posix.cpp)
  set(TALLOWBY_PLATFORM_LIBRARIES ${CMAKE_DL_LIBS})
  set(TALLOWBY_SQLITE PkgConfig::SQLITE3)
endif()

tallowby_layer(base SOURCES src/base/json.cpp src/base/text.cpp)
tallowby_layer(platform SOURCES ${TALLOWBY_PLATFORM_SOURCE} src/platform/watch.cpp
               PUBLIC tallowby_base
               PRIVATE ${TALLOWBY_PLATFORM_LIBRARIES} Threads::Threads)
if(NOT WIN32)
  # GIO's headers only: posix.cpp loads the library itself when a default handler is
  # called or a file watched, so tallowby-cli starts without GIO, GObject and GLib.
  target_include_directories(tallowby_platform SYSTEM PRIVATE
                             $<TARGET_PROPERTY:PkgConfig::GIO,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
tallowby_layer(suite SOURCES src/suite/launcher.cpp src/suite/opener.cpp src/suite/registry.cpp src/suite/figures.cpp
               PUBLIC tallowby_base
               PRIVATE tallowby_platform tallowby_identity)
tallowby_layer(snapshot
               SOURCES src/snapshot/bounds.cpp src/snapshot/calendar.cpp src/snapshot/pass.cpp src/snapshot/reader.cpp
                       src/snapshot/reasons.cpp src/snapshot/regular_file_vfs.cpp src/snapshot/scan_plan.cpp
                       src/snapshot/sqlite_handles.cpp src/snapshot/statement.cpp src/snapshot/tool_db.cpp
                       src/snapshot/summary.cpp
               PUBLIC tallowby_base
               PRIVATE tallowby_suite tallowby_platform ${TALLOWBY_SQLITE})
tallowby_layer(commands SOURCES src/commands/commands.cpp
               PUBLIC tallowby_base nlohmann_json::nlohmann_json
               PRIVATE tallowby_snapshot tallowby_suite)

add_executable(tallowby-cli src/cli/main.cpp)
target_link_libraries(tallowby-cli PRIVATE tallowby_commands tallowby_suite tallowby_platform tallowby_base
                                           tallowby_identity)

# The tool table as JSON (build/suite.json) for everything that is not C++: the
# end-to-end scripts, the page tests, the benchmark and scripts/test-windows read the
# tools from it rather than keeping a copy. Made by the build machine's build only.
if(NOT WIN32)
  add_executable(tallowby-suite-json tools/suite_json.cpp)
  target_link_libraries(tallowby-suite-json PRIVATE tallowby_suite nlohmann_json::nlohmann_json)
  set(TALLOWBY_SUITE_JSON ${CMAKE_BINARY_DIR}/suite.json)
  add_custom_command(OUTPUT ${TALLOWBY_SUITE_JSON}
                     COMMAND tallowby-suite-json ${TALLOWBY_SUITE_JSON}
                     DEPENDS tallowby-suite-json
                     COMMENT "Writing the tool table to suite.json"
                     VERBATIM)
  add_custom_target(tallowby_suite_json ALL DEPENDS ${TALLOWBY_SUITE_JSON})
endif()

# Every core layer, for tests, which may reach into any of them.
set(TALLOWBY_CORE_LAYERS tallowby_commands tallowby_snapshot tallowby_suite tallowby_platform
                         tallowby_base)

# Test helpers shared by the native tests (fixture databases, sandbox data homes), with
# their OS-specific part in one file per OS.
if(WIN32)
  # A stand-in for tools and browsers that reports how it was started.
  add_executable(tallowby_probe tests/support/probe_win32.cpp)
  target_link_options(tallowby_probe PRIVATE -municode)
  target_include_directories(tallowby_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set(TALLOWBY_TEST_SYSTEM_SOURCE tests/support/system_win32.cpp)
else()
  set(TALLOWBY_TEST_SYSTEM_SOURCE tests/support/system_posix.cpp)
endif()
add_library(tallowby_test_support STATIC tests/support/fixture_db.cpp tests/support/sandbox.cpp
                                         ${TALLOWBY_TEST_SYSTEM_SOURCE})
target_include_directories(tallowby_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tallowby_test_support PUBLIC ${TALLOWBY_CORE_LAYERS} ${TALLOWBY_SQLITE}
                                                   tallowby_identity GTest::gtest)
if(WIN32)
  # The test programs run under Wine, where the build machine's / is drive Z:.
  target_compile_definitions(tallowby_test_support PRIVATE
    TALLOWBY_PROBE_PATH="Z:$<TARGET_FILE:tallowby_probe>")
  add_dependencies(tallowby_test_support tallowby_probe)
endif()

# One test program per test file under the core's folders. A file named posix_test.cpp
# or *_posix_test.cpp holds cases for POSIX only, win32_test.cpp or *_win32_test.cpp
# cases for Windows only; every other test runs on both.
file(GLOB TALLOWBY_CORE_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/base/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/suite/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/snapshot/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/commands/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/cli/*_test.cpp)
if(WIN32)
  list(FILTER TALLOWBY_CORE_TESTS EXCLUDE REGEX "(/|_)posix_test\\.cpp$")
  set(TALLOWBY_TEST_CLI_PATH "Z:${CMAKE_BINARY_DIR}/tallowby-cli.exe")
  # Listed when ctest runs (under Wine), so building needs no Wine.
  set(TALLOWBY_DISCOVERY_MODE PRE_TEST)
else()
  list(FILTER TALLOWBY_CORE_TESTS EXCLUDE REGEX "(/|_)win32_test\\.cpp$")
  set(TALLOWBY_TEST_CLI_PATH "$<TARGET_FILE:tallowby-cli>")
  set(TALLOWBY_DISCOVERY_MODE POST_BUILD)
endif()
foreach(test_source ${TALLOWBY_CORE_TESTS})
  get_filename_component(test_folder ${test_source} DIRECTORY)
  get_filename_component(test_folder ${test_folder} NAME)
  get_filename_component(test_name ${test_source} NAME_WE)
  set(test_name ${test_folder}_${test_name})
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE tallowby_test_support GTest::gtest_main)
  target_compile_definitions(${test_name} PRIVATE TALLOWBY_CLI_PATH="${TALLOWBY_TEST_CLI_PATH}")
  add_dependencies(${test_name} tallowby-cli)
  gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30
                       DISCOVERY_MODE ${TALLOWBY_DISCOVERY_MODE})
endforeach()
