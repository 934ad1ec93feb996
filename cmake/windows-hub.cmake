# The hub's window program for Windows, tallowby.exe: the WebView2 backend over the
# engine-neutral shell, the program's resources (icon group, version block, manifest)
# and its Windows-only tests. Like the compiled-in page (cmake/shell.cmake), the icon
# comes from the Linux build, since a cross build can't run the build's generators.
enable_language(RC)

get_filename_component(TALLOWBY_HOST_BUILD_DIR ${TALLOWBY_HOST_GENERATED_DIR} DIRECTORY)
set(TALLOWBY_HOST_ICON_DIR ${TALLOWBY_HOST_BUILD_DIR}/icons)
set(TALLOWBY_ICON_ICO ${TALLOWBY_HOST_ICON_DIR}/tallowby.ico)
if(NOT EXISTS ${TALLOWBY_ICON_ICO})
  message(FATAL_ERROR "${TALLOWBY_ICON_ICO} is missing: build target tallowby_icons in the "
                      "Linux build in build/ first")
endif()

# The version block's texts and numbers.
set(TALLOWBY_COMPANY tallowby)
set(TALLOWBY_VERSION ${PROJECT_VERSION})
set(TALLOWBY_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(TALLOWBY_MANIFEST ${CMAKE_SOURCE_DIR}/src/app/tallowby.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/app/tallowby.rc.in ${CMAKE_BINARY_DIR}/generated/tallowby.rc
               @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/tallowby.rc PROPERTIES
                            OBJECT_DEPENDS "${TALLOWBY_ICON_ICO};${TALLOWBY_MANIFEST}")

# The WebView2 backend: glue only, implementing shell::run. Its headers sit under the
# shell's include root.
add_library(tallowby_shell_webview2 STATIC
            src/shell/webview2/backend.cpp src/shell/webview2/bridge.cpp
            src/shell/webview2/host.cpp src/shell/webview2/runtime.cpp)
target_link_libraries(tallowby_shell_webview2 PUBLIC tallowby_shell
                      PRIVATE tallowby_base tallowby_commands tallowby_platform shell32 shlwapi
                              ole32 uuid version)
# app/ is the process entry on top of the shell, as on Linux (cmake/hub.cmake).
tallowby_layer(app SOURCES src/app/run.cpp
               PUBLIC tallowby_base tallowby_shell
               PRIVATE tallowby_shell_webview2 tallowby_commands tallowby_suite tallowby_platform)

# Windowed (no console), and a 1 MiB main-thread stack with 4 KiB committed. The stack
# option goes through -Xlinker whole: written -Wl,--stack,A,B the comma is split.
add_executable(tallowby WIN32 src/app/main.cpp $<TARGET_OBJECTS:tallowby_page_assets>
                              ${CMAKE_BINARY_DIR}/generated/tallowby.rc)
target_link_libraries(tallowby PRIVATE tallowby_app tallowby_platform)
target_link_options(tallowby PRIVATE -Xlinker --stack=0x100000,0x1000)

# --- Tests ------------------------------------------------------------------------
# The executable's header and resources, field by field, read back with pefile.
add_test(NAME app_windows_resources
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/app/windows_resources_test.py
                 $<TARGET_FILE:tallowby> ${TALLOWBY_HOST_ICON_DIR})

# Drives windowed programs from outside: finds their windows, reads and presses them.
add_executable(tallowby_window_probe tests/shell/webview2/window_probe.cpp)
target_link_options(tallowby_window_probe PRIVATE -municode)
target_link_libraries(tallowby_window_probe PRIVATE tallowby_shell)

# A stand-in for the runtime's engine library that drives the hub under Wine. Like the
# programs, it carries its own C++ runtime, so it loads without other DLLs.
# Its version block says which runtime it stands for, as the real library's does.
add_library(tallowby_fake_webview2 SHARED tests/shell/webview2/fake_runtime.cpp
                                          tests/shell/webview2/fake_runtime.rc)
set_target_properties(tallowby_fake_webview2 PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView)
target_link_libraries(tallowby_fake_webview2 PRIVATE tallowby_shell ole32)
target_link_options(tallowby_fake_webview2 PRIVATE -static)

# The backend's decisions (which runtime, when to try again) on a machine described
# by a table.
add_executable(shell_webview2_runtime_test tests/shell/webview2/runtime_test.cpp)
target_link_libraries(shell_webview2_runtime_test PRIVATE tallowby_shell_webview2
                                                          GTest::gtest_main)
gtest_discover_tests(shell_webview2_runtime_test DISCOVERY_TIMEOUT 30
                     DISCOVERY_MODE ${TALLOWBY_DISCOVERY_MODE})

# The window tests run in a virtual display and change the Wine prefix's registry, so
# they run alone.
add_test(NAME shell_webview2_missing_runtime
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/shell/webview2/missing_runtime_test.py
                 $<TARGET_FILE:tallowby> $<TARGET_FILE:tallowby_window_probe>
                 $<TARGET_FILE:tallowby_fake_webview2>)
add_test(NAME shell_webview2_window_start
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/shell/webview2/window_start_test.py
                 $<TARGET_FILE:tallowby> $<TARGET_FILE:tallowby_window_probe>
                 $<TARGET_FILE:tallowby_fake_webview2>)
add_test(NAME shell_webview2_fake_runtime
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/shell/webview2/fake_runtime_test.py
                 $<TARGET_FILE:tallowby> $<TARGET_FILE:tallowby_window_probe>
                 $<TARGET_FILE:tallowby_fake_webview2> $<TARGET_FILE:tallowby-cli>
                 ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(shell_webview2_missing_runtime shell_webview2_fake_runtime
                     shell_webview2_window_start PROPERTIES
                     RUN_SERIAL ON TIMEOUT 900)
