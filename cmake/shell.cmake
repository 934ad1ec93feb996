# The engine-neutral shell (bridge protocol, call gate, routing, worker, policy, assets,
# context, watcher) and its tests, on both builds; the backends over it are in cmake/hub.cmake.
#
# The compiled-in page and the window icon are made by generators that run on the
# build machine: the Linux build runs them, and the Windows build compiles the files
# they left in the Linux build (build/, which scripts/test-windows requires anyway).
if(WIN32)
  set(TALLOWBY_HOST_GENERATED_DIR ${CMAKE_SOURCE_DIR}/build/generated CACHE PATH
      "The Linux build's generated sources, compiled into the Windows build")
  foreach(generated page_assets.cpp window_icon.cpp)
    if(NOT EXISTS ${TALLOWBY_HOST_GENERATED_DIR}/${generated})
      message(FATAL_ERROR "${TALLOWBY_HOST_GENERATED_DIR}/${generated} is missing: build the "
                          "Linux build in build/ first (cmake --build build)")
    endif()
  endforeach()
  set(TALLOWBY_GENERATED_DIR ${TALLOWBY_HOST_GENERATED_DIR})
  set(TALLOWBY_BROTLI_DEC tallowby_brotlidec)  # cmake/windows.cmake
else()
  pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
  pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
  set(TALLOWBY_BROTLI_DEC PkgConfig::BROTLI_DEC)

  add_library(tallowby_asset_builder STATIC tools/asset_builder.cpp)
  target_include_directories(tallowby_asset_builder PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(tallowby_asset_builder PUBLIC tallowby_base PkgConfig::BROTLI_ENC
                                                      PkgConfig::GLIB)

  add_executable(tallowby-asset-gen tools/asset_gen.cpp)
  target_link_libraries(tallowby-asset-gen PRIVATE tallowby_asset_builder)
  set_target_properties(tallowby-asset-gen PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

  add_executable(tallowby-icon-gen tools/icon_gen.cpp)
  target_link_libraries(tallowby-icon-gen PRIVATE PkgConfig::RSVG)
  set_target_properties(tallowby-icon-gen PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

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
  # The same PNG files in one .ico, which the Windows build compiles into its icon group.
  set(TALLOWBY_ICON_ICO ${CMAKE_BINARY_DIR}/icons/tallowby.ico)
  add_custom_command(
    OUTPUT ${TALLOWBY_GENERATED_DIR}/window_icon.cpp ${TALLOWBY_ICON_PNGS} ${TALLOWBY_ICON_ICO}
    COMMAND tallowby-icon-gen ${CMAKE_SOURCE_DIR}/icons/tallowby.svg ${CMAKE_BINARY_DIR}/icons
            ${TALLOWBY_GENERATED_DIR}/window_icon.cpp
    DEPENDS tallowby-icon-gen ${CMAKE_SOURCE_DIR}/icons/tallowby.svg
    COMMENT "Rendering the application icons"
    VERBATIM)
  add_custom_target(tallowby_icons ALL DEPENDS ${TALLOWBY_ICON_PNGS} ${TALLOWBY_ICON_ICO})
endif()

tallowby_layer(shell
               SOURCES src/shell/assets.cpp src/shell/bridge.cpp src/shell/context.cpp
                       src/shell/gate.cpp src/shell/policy.cpp src/shell/protocol.cpp
                       src/shell/watcher.cpp src/shell/worker.cpp
                       ${TALLOWBY_GENERATED_DIR}/window_icon.cpp
               PUBLIC tallowby_base tallowby_commands tallowby_identity
               PRIVATE tallowby_suite tallowby_platform ${TALLOWBY_BROTLI_DEC} Threads::Threads)

# The compiled-in page is the one part a program picks: the hub gets ui/.
add_library(tallowby_page_assets OBJECT ${TALLOWBY_GENERATED_DIR}/page_assets.cpp)
target_link_libraries(tallowby_page_assets PRIVATE tallowby_shell)

# The engine-neutral tests run on both builds (under Wine for Windows).
foreach(test_name bridge context gate policy protocol watcher worker)
  add_executable(shell_${test_name}_test tests/shell/${test_name}_test.cpp
                                         $<TARGET_OBJECTS:tallowby_page_assets>)
  target_link_libraries(shell_${test_name}_test PRIVATE tallowby_shell tallowby_test_support
                                                        GTest::gtest_main)
  gtest_discover_tests(shell_${test_name}_test DISCOVERY_TIMEOUT 30
                       DISCOVERY_MODE ${TALLOWBY_DISCOVERY_MODE})
endforeach()
