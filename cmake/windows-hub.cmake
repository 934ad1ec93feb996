# The hub's window program for Windows, tallowby.exe: the WebView2 backend, the
# program's resources (icon group, version block, manifest) and its Windows-only tests.
# A host tool can't run in the cross build, so the generated inputs (the icon, later the
# compiled-in page) come from the Linux build in build/, which scripts/test-windows
# builds first.
enable_language(RC)

set(TALLOWBY_HOST_BUILD_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose generated files (icons, page) the Windows build takes")
set(TALLOWBY_ICON_ICO ${TALLOWBY_HOST_BUILD_DIR}/icons/tallowby.ico)
if(NOT EXISTS ${TALLOWBY_ICON_ICO})
  message(WARNING "${TALLOWBY_ICON_ICO} is missing (build target tallowby_icons in the Linux "
                  "build first): building the core and tallowby-cli.exe only")
  return()
endif()

# The version block's texts and numbers.
set(TALLOWBY_COMPANY tallowby)
set(TALLOWBY_PRODUCT_NAME Tallowby)
set(TALLOWBY_VERSION ${PROJECT_VERSION})
set(TALLOWBY_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(TALLOWBY_MANIFEST ${CMAKE_SOURCE_DIR}/src/app/tallowby.manifest)
configure_file(${CMAKE_SOURCE_DIR}/src/app/tallowby.rc.in ${CMAKE_BINARY_DIR}/generated/tallowby.rc
               @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/tallowby.rc PROPERTIES
                            OBJECT_DEPENDS "${TALLOWBY_ICON_ICO};${TALLOWBY_MANIFEST}")

tallowby_layer(shell
               SOURCES src/shell/webview2/backend.cpp src/shell/webview2/runtime.cpp
                       ${TALLOWBY_HOST_BUILD_DIR}/generated/window_icon.cpp
               PUBLIC tallowby_base tallowby_commands
               PRIVATE tallowby_platform Threads::Threads shell32 shlwapi ole32 uuid)

# The window itself; linked once the engine-neutral shell builds for Windows.
add_library(tallowby_webview2_host OBJECT src/shell/webview2/host.cpp src/shell/webview2/bridge.cpp
                                          src/shell/worker.cpp src/shell/policy.cpp)
target_link_libraries(tallowby_webview2_host PRIVATE tallowby_shell tallowby_base tallowby_commands
                                                     tallowby_platform)

# Windowed (no console), and a 1 MiB main-thread stack with 4 KiB committed. The stack
# option goes through -Xlinker whole: written -Wl,--stack,A,B the comma is split.
add_executable(tallowby WIN32 src/app/main_win32_interim.cpp
                              ${CMAKE_BINARY_DIR}/generated/tallowby.rc)
target_include_directories(tallowby PRIVATE ${CMAKE_BINARY_DIR}/layers/app)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers/app)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/app ${CMAKE_BINARY_DIR}/layers/app/app SYMBOLIC)
target_link_libraries(tallowby PRIVATE tallowby_shell tallowby_base)
target_link_options(tallowby PRIVATE -Xlinker --stack=0x100000,0x1000)

# --- Tests ------------------------------------------------------------------------
# The executable's header and resources, field by field, read back with pefile.
add_test(NAME app_windows_resources
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/app/windows_resources_test.py
                 $<TARGET_FILE:tallowby> ${TALLOWBY_HOST_BUILD_DIR}/icons)

# Drives windowed programs from outside: finds their windows, reads and presses them.
add_executable(tallowby_window_probe tests/shell/webview2/window_probe.cpp)
target_link_options(tallowby_window_probe PRIVATE -municode)
target_link_libraries(tallowby_window_probe PRIVATE tallowby_shell)

# The missing-runtime dialog, in a virtual display; the tests change the Wine prefix's
# registry, so they run alone.
add_test(NAME shell_webview2_missing_runtime
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/shell/webview2/missing_runtime_test.py
                 $<TARGET_FILE:tallowby> $<TARGET_FILE:tallowby_window_probe>)
set_tests_properties(shell_webview2_missing_runtime PROPERTIES RUN_SERIAL ON TIMEOUT 900)

# A stand-in for the runtime's engine library that drives the hub under Wine.
add_library(tallowby_fake_webview2 SHARED tests/shell/webview2/fake_runtime.cpp)
set_target_properties(tallowby_fake_webview2 PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView)
target_link_libraries(tallowby_fake_webview2 PRIVATE tallowby_shell ole32)
# Like the programs, it carries its own C++ runtime, so it loads without other DLLs.
target_link_options(tallowby_fake_webview2 PRIVATE -static)
