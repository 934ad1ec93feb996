# The hub: the GTK/WebKit backend of the shell, the tallowby program and its tests.
# --- The hub ----------------------------------------------------------------------
# The GTK/WebKit backend: glue only, over the engine-neutral shell (cmake/shell.cmake),
# implementing shell::run. Its headers sit under the shell's include root.
add_library(tallowby_shell_gtk STATIC src/shell/gtk/bridge.cpp src/shell/gtk/keys.cpp
                                      src/shell/gtk/navigation.cpp src/shell/gtk/scheme.cpp
                                      src/shell/gtk/window.cpp)
target_link_libraries(tallowby_shell_gtk PUBLIC tallowby_shell PkgConfig::WEBKIT
                                         PRIVATE tallowby_base tallowby_commands)
# app/ is the process entry on top of the shell; a library so tests link the code the
# program runs.
tallowby_layer(app SOURCES src/app/run.cpp
               PUBLIC tallowby_base tallowby_shell
               PRIVATE tallowby_shell_gtk tallowby_commands tallowby_suite tallowby_platform)

add_executable(tallowby src/app/main.cpp $<TARGET_OBJECTS:tallowby_page_assets>)
target_link_libraries(tallowby PRIVATE tallowby_app tallowby_platform)

# --- Tests ------------------------------------------------------------------------
# Tests that need the build machine's generators or GTK/WebKit.
foreach(test_source tests/shell/assets_test.cpp tests/shell/page_scripts_test.cpp
                    tests/shell/gtk/bridge_test.cpp
                    tests/app/run_test.cpp tests/tools/asset_builder_test.cpp)
  get_filename_component(test_folder ${test_source} DIRECTORY)
  get_filename_component(test_folder ${test_folder} NAME)
  get_filename_component(test_name ${test_source} NAME_WE)
  set(test_name ${test_folder}_${test_name})
  add_executable(${test_name} ${test_source} $<TARGET_OBJECTS:tallowby_page_assets>)
  target_link_libraries(${test_name} PRIVATE tallowby_app tallowby_shell_gtk tallowby_shell tallowby_base
                                             tallowby_asset_builder PkgConfig::GLIB
                                             PkgConfig::WEBKIT GTest::gtest_main)
  target_compile_definitions(${test_name} PRIVATE
    TALLOWBY_UI_DIR="${CMAKE_SOURCE_DIR}/ui"
    TALLOWBY_ASSET_GEN="$<TARGET_FILE:tallowby-asset-gen>")
  gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30)
endforeach()

# End to end: the real program in Xvfb, read over AT-SPI. The bridge probe is the same
# program with a test page compiled in that exercises the bridge and the navigation
# lock, and one more command that sends a notice. The drop test drags addresses onto the
# real window from a small drag source of its own (drag_source.py).
file(GLOB_RECURSE TALLOWBY_PROBE_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/probe_ui/*)
add_custom_command(
  OUTPUT ${TALLOWBY_GENERATED_DIR}/probe_assets.cpp
  COMMAND tallowby-asset-gen ${CMAKE_SOURCE_DIR}/tests/e2e/probe_ui
          ${TALLOWBY_GENERATED_DIR}/probe_assets.cpp
  DEPENDS tallowby-asset-gen ${TALLOWBY_PROBE_UI_FILES}
  COMMENT "Compressing the bridge probe page"
  VERBATIM)
add_executable(tallowby-bridge-probe tests/e2e/probe_main.cpp
                                     ${TALLOWBY_GENERATED_DIR}/probe_assets.cpp)
target_link_libraries(tallowby-bridge-probe PRIVATE tallowby_app tallowby_commands)
set_target_properties(tallowby-bridge-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# One CTest test per script, each given the hub, the second program it drives and the
# tool table (build/suite.json), from which it takes every tool it expects:
# - window_test, bridge_test: the window and the bridge (with the bridge probe);
# - live_test: a tool's write shows in the unfocused window, an idle hub reads nothing;
# - stale_test: permissions taken away and given back, and a lock released, show in the
#   unfocused window within 3 s;
# - midnight_test: the unfocused window, started just before a faked midnight
#   (libfaketime), shows the new day by itself;
# - keyboard_test: keyboard and screen reader under a window manager;
# - themes_test: the dark page under a dark GTK theme, what a screen reader reads of the
#   comparisons and the time of the last load, a tool that cannot start saying why;
# - drop_test: addresses dragged onto the window from another program run nothing;
# - print_test: Ctrl+P prints the demo business to a PDF through GTK's own print dialog,
#   driven over AT-SPI (the PDF read with pdftotext); Ctrl+W closes the window;
# - responsive_test: the window keeps answering while a tool's database is locked, says
#   which tools it could not read, and comes back after its web process dies. It runs
#   alone, because it times the window: other tests' processes would crowd the CPUs.
foreach(e2e_test window_test bridge_test drop_test live_test stale_test midnight_test
                 keyboard_test themes_test print_test responsive_test)
  if(e2e_test MATCHES "^(window|bridge)_test$")
    set(e2e_program tallowby-bridge-probe)
  else()
    set(e2e_program make_demo_business)
  endif()
  add_test(NAME e2e_${e2e_test}
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/${e2e_test}.py
                   $<TARGET_FILE:tallowby> $<TARGET_FILE:${e2e_program}>)
  set_tests_properties(e2e_${e2e_test} PROPERTIES TIMEOUT 240 LABELS e2e
                       ENVIRONMENT "TALLOWBY_SUITE=${TALLOWBY_SUITE_JSON}")
endforeach()
set_tests_properties(e2e_responsive_test PROPERTIES RUN_SERIAL ON)
