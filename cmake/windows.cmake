# What the Windows cross build takes from the build machine instead of pkg-config and
# the host's CMake packages: SQLite compiled from its amalgamation, GoogleTest from
# its Debian source, and nlohmann-json's headers alone.

# SQLite: the same upstream version (and Debian's patches) as the Linux build's
# libsqlite3, since a newer SQLite sums floating-point values differently and the
# snapshot's JSON must be the same bytes on both. scripts/windows-sqlite fetches
# Debian's source package and makes the amalgamation; nothing of it is committed.
set(TALLOWBY_SQLITE_DIR ${CMAKE_BINARY_DIR}/sqlite CACHE PATH
    "Folder holding sqlite3.c and sqlite3.h for the Windows build")
if(NOT EXISTS ${TALLOWBY_SQLITE_DIR}/sqlite3.c)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows-sqlite ${TALLOWBY_SQLITE_DIR}
                  RESULT_VARIABLE sqlite_status)
  if(NOT sqlite_status EQUAL 0)
    message(FATAL_ERROR "scripts/windows-sqlite could not make SQLite's amalgamation")
  endif()
endif()
add_library(tallowby_sqlite3 STATIC ${TALLOWBY_SQLITE_DIR}/sqlite3.c)
target_include_directories(tallowby_sqlite3 SYSTEM PUBLIC ${TALLOWBY_SQLITE_DIR})
target_compile_definitions(tallowby_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(tallowby_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS tallowby_sqlite3)

# nlohmann-json: an include root that holds only nlohmann/, because the package's own
# CMake configuration adds the host's /usr/include, which breaks a cross build.
set(nlohmann_root ${CMAKE_BINARY_DIR}/nlohmann-include)
file(MAKE_DIRECTORY ${nlohmann_root})
file(CREATE_LINK /usr/include/nlohmann ${nlohmann_root}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${nlohmann_root})

# GoogleTest from Debian's source package, built with the cross compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
