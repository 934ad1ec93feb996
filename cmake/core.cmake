# The native core: no GTK or WebKit in it. The shell and tallowby-cli link it.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

file(GLOB TALLOWBY_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/suite/*.cpp
  ${CMAKE_SOURCE_DIR}/src/snapshot/*.cpp)
add_library(tallowby_core STATIC
  ${TALLOWBY_CORE_SOURCES}
  src/app/commands.cpp
  src/platform/posix.cpp)
target_include_directories(tallowby_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tallowby_core
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::SQLITE3 PkgConfig::GIO Threads::Threads)

add_executable(tallowby-cli src/cli/main.cpp)
target_link_libraries(tallowby-cli PRIVATE tallowby_core)

# Test helpers shared by the native tests (fixture databases, sandbox data homes).
file(GLOB TALLOWBY_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
if(TALLOWBY_TEST_SUPPORT)
  add_library(tallowby_test_support STATIC ${TALLOWBY_TEST_SUPPORT})
  target_include_directories(tallowby_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tallowby_test_support PUBLIC tallowby_core PkgConfig::SQLITE3 GTest::gtest)
endif()

# One test program per test file under the core's folders.
file(GLOB TALLOWBY_CORE_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/platform/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/suite/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/snapshot/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/app/commands*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/cli/*_test.cpp)
foreach(test_source ${TALLOWBY_CORE_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE tallowby_core PkgConfig::SQLITE3 GTest::gtest_main)
  if(TARGET tallowby_test_support)
    target_link_libraries(${test_name} PRIVATE tallowby_test_support)
  endif()
  target_compile_definitions(${test_name} PRIVATE
    TALLOWBY_CLI_PATH="$<TARGET_FILE:tallowby-cli>")
  add_dependencies(${test_name} tallowby-cli)
  gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30)
endforeach()
