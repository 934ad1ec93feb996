# The portable core (base <- platform <- suite <- snapshot <- commands), tallowby-cli
# and their tests. Nothing here needs GTK, WebKit or Node.js.
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

tallowby_layer(base SOURCES src/base/json.cpp src/base/text.cpp)
tallowby_layer(platform SOURCES src/platform/posix.cpp
               PUBLIC tallowby_base
               PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
# GIO's headers only: posix.cpp loads the library itself when a default handler is
# called, so tallowby-cli summary starts without GIO, GObject and GLib.
target_include_directories(tallowby_platform SYSTEM PRIVATE
                           $<TARGET_PROPERTY:PkgConfig::GIO,INTERFACE_INCLUDE_DIRECTORIES>)
tallowby_layer(suite SOURCES src/suite/launcher.cpp src/suite/opener.cpp src/suite/registry.cpp
               PUBLIC tallowby_base
               PRIVATE tallowby_platform)
tallowby_layer(snapshot
               SOURCES src/snapshot/reader.cpp src/snapshot/sqlite_handles.cpp
                       src/snapshot/summary.cpp
               PUBLIC tallowby_base
               PRIVATE tallowby_suite tallowby_platform PkgConfig::SQLITE3)
tallowby_layer(commands SOURCES src/commands/commands.cpp
               PUBLIC tallowby_base nlohmann_json::nlohmann_json
               PRIVATE tallowby_snapshot tallowby_suite)

add_executable(tallowby-cli src/cli/main.cpp)
target_link_libraries(tallowby-cli PRIVATE tallowby_commands tallowby_base)

# Every core layer, for tests, which may reach into any of them.
set(TALLOWBY_CORE_LAYERS tallowby_commands tallowby_snapshot tallowby_suite tallowby_platform
                         tallowby_base)

# Test helpers shared by the native tests (fixture databases, sandbox data homes).
add_library(tallowby_test_support STATIC tests/support/fixture_db.cpp tests/support/sandbox.cpp)
target_include_directories(tallowby_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tallowby_test_support PUBLIC ${TALLOWBY_CORE_LAYERS} PkgConfig::SQLITE3
                                                   GTest::gtest)

# One test program per test file under the core's folders.
file(GLOB TALLOWBY_CORE_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/base/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/suite/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/snapshot/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/commands/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/cli/*_test.cpp)
foreach(test_source ${TALLOWBY_CORE_TESTS})
  get_filename_component(test_folder ${test_source} DIRECTORY)
  get_filename_component(test_folder ${test_folder} NAME)
  get_filename_component(test_name ${test_source} NAME_WE)
  set(test_name ${test_folder}_${test_name})
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE tallowby_test_support GTest::gtest_main)
  target_compile_definitions(${test_name} PRIVATE
    TALLOWBY_CLI_PATH="$<TARGET_FILE:tallowby-cli>")
  add_dependencies(${test_name} tallowby-cli)
  gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30)
endforeach()
