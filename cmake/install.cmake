# The demo business generator, the install layout (programs, desktop entry, icons),
# the Debian package, and the tests that check them.
include(GNUInstallDirs)

if(NOT TARGET PkgConfig::SQLITE3)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
endif()

# Writes a demo business into an empty data home; used by scripts/demo and the tests.
# A development tool: it is not installed.
add_executable(make_demo_business tools/demo/make_demo_business.cpp)
target_link_libraries(make_demo_business PRIVATE tallowby_base tallowby_suite PkgConfig::SQLITE3)

add_test(NAME demo_business
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/demo_business_test.py)
set_tests_properties(demo_business PROPERTIES
  ENVIRONMENT "TALLOWBY_DEMO_GENERATOR=$<TARGET_FILE:make_demo_business>;TALLOWBY_CLI=$<TARGET_FILE:tallowby-cli>;TALLOWBY_SUITE=${TALLOWBY_SUITE_JSON}")

# The install layout, the package and their tests need the window program.
if(NOT TARGET tallowby)
  return()
endif()

# ---- Install layout ----------------------------------------------------------------
# The icon and the desktop entry are named after the hub's identifier, so the desktop
# finds the icon and matches the window to its entry; the entry's name and window class
# are the product name (the identity is set in CMakeLists.txt).
set(TALLOWBY_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/data/${TALLOWBY_IDENTIFIER}.desktop)
configure_file(${CMAKE_SOURCE_DIR}/data/tallowby.desktop.in ${TALLOWBY_DESKTOP_ENTRY} @ONLY)
set(TALLOWBY_INSTALLED_ICON_SIZES 16 24 32 48 64 256)

install(TARGETS tallowby tallowby-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TALLOWBY_DESKTOP_ENTRY}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN LISTS TALLOWBY_INSTALLED_ICON_SIZES)
  install(FILES ${CMAKE_BINARY_DIR}/icons/tallowby-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TALLOWBY_IDENTIFIER}.png)
endforeach()

# ---- Debian package (cpack -G DEB) --------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TALLOWBY_PRODUCT_NAME}")
set(CPACK_PACKAGE_CONTACT "Tallowby <support@tallowby.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one view over the Tallowby small-business tools")
set(CPACK_PACKAGE_DESCRIPTION
    "Tallowby is a small desktop window that reads the databases of the Tallowby\n"
    "Expenses, Invoice, Quotes, Inventory and CRM tools read-only and shows this\n"
    "month's money in and money spent, profit, unpaid and overdue invoices, open\n"
    "quotes, stock alerts and follow-ups due. It starts the installed tools and\n"
    "links to the store page of the missing ones. tallowby-cli prints the same\n"
    "snapshot as JSON for scripts.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://store.tallowby.com/")
# Runtime libraries (GTK, WebKitGTK, SQLite, GLib, Brotli, libstdc++) are found by
# dpkg-shlibdeps from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool cards' icons are emoji; without a colour emoji font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
include(CPack)

# ---- Tests ---------------------------------------------------------------------------
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
add_test(NAME desktop_entry_valid
         COMMAND ${DESKTOP_FILE_VALIDATE} ${TALLOWBY_DESKTOP_ENTRY})

add_test(NAME debian_package
         COMMAND ${CMAKE_SOURCE_DIR}/tests/install/package_test.sh
                 ${CMAKE_BINARY_DIR} $<TARGET_FILE:make_demo_business>)
set_tests_properties(debian_package PROPERTIES RUN_SERIAL ON TIMEOUT 600)

add_test(NAME dashboard_e2e
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/dashboard_test.py
                 $<TARGET_FILE:tallowby> $<TARGET_FILE:make_demo_business>)
set_tests_properties(dashboard_e2e PROPERTIES TIMEOUT 300 LABELS e2e
                     ENVIRONMENT "TALLOWBY_SUITE=${TALLOWBY_SUITE_JSON}")
