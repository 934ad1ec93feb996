# The hub: build-time generators (icons, the compiled-in page), the GTK/WebKit shell,
# the tallowby program and its tests.
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)

# --- Generators -------------------------------------------------------------------
add_library(tallowby_asset_builder STATIC tools/asset_builder.cpp)
target_include_directories(tallowby_asset_builder PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(tallowby_asset_builder PUBLIC tallowby_base PkgConfig::BROTLI_ENC
                                                    PkgConfig::GLIB)

add_executable(tallowby-asset-gen tools/asset_gen.cpp)
target_link_libraries(tallowby-asset-gen PRIVATE tallowby_asset_builder)
set_target_properties(tallowby-asset-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_executable(tallowby-icon-gen tools/icon_gen.cpp)
target_link_libraries(tallowby-icon-gen PRIVATE PkgConfig::RSVG)
set_target_properties(tallowby-icon-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(TALLOWBY_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${TALLOWBY_GENERATED_DIR} ${CMAKE_BINARY_DIR}/icons)

# Every file of the page folder goes into the program; a changed page file rebuilds it.
file(GLOB_RECURSE TALLOWBY_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
add_custom_command(
  OUTPUT ${TALLOWBY_GENERATED_DIR}/page_assets.cpp
  COMMAND tallowby-asset-gen ${CMAKE_SOURCE_DIR}/ui ${TALLOWBY_GENERATED_DIR}/page_assets.cpp
  DEPENDS tallowby-asset-gen ${TALLOWBY_UI_FILES}
  COMMENT "Compressing the page into the asset set"
  VERBATIM)

set(TALLOWBY_ICON_SIZES 32 16 24 48 64 256)
set(TALLOWBY_ICON_PNGS)
foreach(size ${TALLOWBY_ICON_SIZES})
  list(APPEND TALLOWBY_ICON_PNGS ${CMAKE_BINARY_DIR}/icons/tallowby-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${TALLOWBY_GENERATED_DIR}/window_icon.cpp ${TALLOWBY_ICON_PNGS}
  COMMAND tallowby-icon-gen ${CMAKE_SOURCE_DIR}/icons/tallowby.svg ${CMAKE_BINARY_DIR}/icons
          ${TALLOWBY_GENERATED_DIR}/window_icon.cpp
  DEPENDS tallowby-icon-gen ${CMAKE_SOURCE_DIR}/icons/tallowby.svg
  COMMENT "Rendering the application icons"
  VERBATIM)
add_custom_target(tallowby_icons ALL DEPENDS ${TALLOWBY_ICON_PNGS})

# --- The hub ----------------------------------------------------------------------
# The shell owns the window's configuration and the compiled-in page; app/ is the
# process entry on top of it. Both are libraries so tests link the code the program runs.
tallowby_layer(shell
               SOURCES src/shell/assets.cpp src/shell/context.cpp src/shell/policy.cpp
                       src/shell/watcher.cpp src/shell/worker.cpp
                       src/shell/gtk/bridge.cpp src/shell/gtk/navigation.cpp
                       src/shell/gtk/scheme.cpp src/shell/gtk/window.cpp
                       ${TALLOWBY_GENERATED_DIR}/window_icon.cpp
               PUBLIC tallowby_base tallowby_commands
               PRIVATE tallowby_suite tallowby_platform PkgConfig::BROTLI_DEC PkgConfig::WEBKIT Threads::Threads)
tallowby_layer(app SOURCES src/app/run.cpp
               PUBLIC tallowby_base tallowby_shell
               PRIVATE tallowby_commands tallowby_suite tallowby_platform)

# The compiled-in page is the one part a program picks: the hub gets ui/.
add_library(tallowby_page_assets OBJECT ${TALLOWBY_GENERATED_DIR}/page_assets.cpp)
target_link_libraries(tallowby_page_assets PRIVATE tallowby_shell)

add_executable(tallowby src/app/main.cpp $<TARGET_OBJECTS:tallowby_page_assets>)
target_link_libraries(tallowby PRIVATE tallowby_app)

# --- Tests ------------------------------------------------------------------------
foreach(test_source tests/shell/assets_test.cpp tests/shell/policy_test.cpp
                    tests/shell/worker_test.cpp tests/shell/gtk/bridge_test.cpp
                    tests/app/run_test.cpp tests/tools/asset_builder_test.cpp)
  get_filename_component(test_folder ${test_source} DIRECTORY)
  get_filename_component(test_folder ${test_folder} NAME)
  get_filename_component(test_name ${test_source} NAME_WE)
  set(test_name ${test_folder}_${test_name})
  add_executable(${test_name} ${test_source} $<TARGET_OBJECTS:tallowby_page_assets>)
  target_link_libraries(${test_name} PRIVATE tallowby_app tallowby_shell tallowby_base
                                             tallowby_asset_builder PkgConfig::GLIB
                                             PkgConfig::WEBKIT GTest::gtest_main)
  target_compile_definitions(${test_name} PRIVATE
    TALLOWBY_UI_DIR="${CMAKE_SOURCE_DIR}/ui"
    TALLOWBY_ASSET_GEN="$<TARGET_FILE:tallowby-asset-gen>")
  gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30)
endforeach()

# The watcher over real databases, read by the real commands.
add_executable(shell_watcher_test tests/shell/watcher_test.cpp)
target_link_libraries(shell_watcher_test PRIVATE tallowby_shell tallowby_test_support
                                                 GTest::gtest_main)
gtest_discover_tests(shell_watcher_test DISCOVERY_TIMEOUT 30)

# End to end: the real program in Xvfb, read over AT-SPI. The bridge probe is the same
# program with a test page compiled in that exercises the bridge and the navigation lock.
file(GLOB_RECURSE TALLOWBY_PROBE_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/probe_ui/*)
add_custom_command(
  OUTPUT ${TALLOWBY_GENERATED_DIR}/probe_assets.cpp
  COMMAND tallowby-asset-gen ${CMAKE_SOURCE_DIR}/tests/e2e/probe_ui
          ${TALLOWBY_GENERATED_DIR}/probe_assets.cpp
  DEPENDS tallowby-asset-gen ${TALLOWBY_PROBE_UI_FILES}
  COMMENT "Compressing the bridge probe page"
  VERBATIM)
add_executable(tallowby-bridge-probe src/app/main.cpp ${TALLOWBY_GENERATED_DIR}/probe_assets.cpp)
target_link_libraries(tallowby-bridge-probe PRIVATE tallowby_app)
set_target_properties(tallowby-bridge-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

foreach(e2e_test window_test bridge_test)
  add_test(NAME e2e_${e2e_test}
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/${e2e_test}.py
                   $<TARGET_FILE:tallowby> $<TARGET_FILE:tallowby-bridge-probe>)
  set_tests_properties(e2e_${e2e_test} PROPERTIES TIMEOUT 240 LABELS e2e)
endforeach()

# Keyboard and screen reader under a window manager, on the demo business.
add_test(NAME e2e_keyboard_test
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/keyboard_test.py
                 $<TARGET_FILE:tallowby> $<TARGET_FILE:make_demo_business>)
set_tests_properties(e2e_keyboard_test PROPERTIES TIMEOUT 240 LABELS e2e)

# The window keeps answering the window manager while a tool's database is locked,
# says which tools it could not read, and comes back after its web process dies.
add_test(NAME e2e_responsive_test
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/responsive_test.py
                 $<TARGET_FILE:tallowby> $<TARGET_FILE:make_demo_business>)
# Alone, because it times the window: other tests' processes would crowd the same CPUs.
set_tests_properties(e2e_responsive_test PROPERTIES TIMEOUT 240 LABELS e2e RUN_SERIAL ON)
