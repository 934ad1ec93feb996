# The per-user Windows installer, build-windows/tallowby-setup-<version>.exe, made with
# NSIS (makensis) on the build machine, and its test under Wine. It packages
# tallowby-cli.exe always and tallowby.exe when the build has the window program.
set(TALLOWBY_INSTALLER_NAME tallowby-setup-${PROJECT_VERSION}.exe)

# The installer carries the program's own icon file, made by the Linux build
# (cmake/windows-hub.cmake names it): the cross build has no SVG renderer of its own.
find_program(MAKENSIS_EXECUTABLE makensis)

function(tallowby_add_installer)
  set(installer ${CMAKE_BINARY_DIR}/${TALLOWBY_INSTALLER_NAME})
  if(TARGET tallowby)
    set(window window)
  else()
    set(window no-window)
  endif()
  # The test runs whenever the Windows tests run, so a missing installer is a failure
  # that says why, not a test that quietly isn't there.
  add_test(NAME windows_installer
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/windows_installer_test.sh
                   ${installer} $<TARGET_FILE:tallowby_hold_open> ${window})
  set_tests_properties(windows_installer PROPERTIES RUN_SERIAL ON TIMEOUT 600)

  if(NOT MAKENSIS_EXECUTABLE OR NOT EXISTS ${TALLOWBY_ICON_ICO})
    message(WARNING "No Windows installer: it needs makensis (scripts/setup installs nsis) "
                    "and ${TALLOWBY_ICON_ICO} (made by the Linux build in build/)")
    return()
  endif()
  set(icon ${TALLOWBY_ICON_ICO})

  set(defines
      -DPRODUCT=${TALLOWBY_PRODUCT_NAME}
      -DIDENTIFIER=${TALLOWBY_IDENTIFIER}
      -DPUBLISHER=${TALLOWBY_PRODUCT_NAME}
      -DVERSION=${PROJECT_VERSION}
      -DVERSION_QUAD=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0
      -DICON=${icon}
      -DOUTFILE=${installer})
  # The programs go in without their debugging symbols, as the Debian package's do.
  set(stripped)
  foreach(program tallowby-cli tallowby)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(copy ${CMAKE_BINARY_DIR}/installer/${program}.exe)
    add_custom_command(
      OUTPUT ${copy}
      COMMAND ${CMAKE_STRIP} -o ${copy} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      VERBATIM)
    list(APPEND stripped ${copy})
  endforeach()
  list(APPEND defines -DCLI_EXE=${CMAKE_BINARY_DIR}/installer/tallowby-cli.exe)
  if(TARGET tallowby)
    list(APPEND defines -DWINDOW_EXE=${CMAKE_BINARY_DIR}/installer/tallowby.exe)
  endif()
  add_custom_command(
    OUTPUT ${installer}
    COMMAND ${MAKENSIS_EXECUTABLE} -V2 -WX ${defines}
            ${CMAKE_SOURCE_DIR}/packaging/windows/tallowby.nsi
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/tallowby.nsi ${icon} ${stripped}
    COMMENT "Making ${TALLOWBY_INSTALLER_NAME}"
    VERBATIM)
  add_custom_target(tallowby_installer ALL DEPENDS ${installer})
endfunction()

# A program that keeps its own file in use until told to stop: the test starts it in
# the hub's place to check that the installer waits for the hub to close.
add_executable(tallowby_hold_open tests/install/hold_open_win32.c)

# Called once the whole build is configured, so the window program is seen wherever
# it is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tallowby_add_installer)
