# What the Windows cross build takes from the build machine instead of pkg-config and
# the host's CMake packages: SQLite compiled from its amalgamation, GoogleTest from
# its Debian source, and nlohmann-json's headers alone.

# SQLite: the same upstream version (and Debian's patches) as the Linux build's
# libsqlite3, since a newer SQLite sums floating-point values differently and the
# snapshot's JSON must be the same bytes on both. scripts/windows-sqlite fetches
# Debian's source package and makes the amalgamation; nothing of it is committed.
# Runs scripts/<script> to fill `folder` unless it already holds `marker`.
function(tallowby_fetch_sources script folder marker)
  if(NOT EXISTS ${folder}/${marker})
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/${script} ${folder}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "scripts/${script} could not make the sources in ${folder}")
    endif()
  endif()
endfunction()

set(TALLOWBY_SQLITE_DIR ${CMAKE_BINARY_DIR}/sqlite CACHE PATH
    "Folder holding sqlite3.c and sqlite3.h for the Windows build")
tallowby_fetch_sources(windows-sqlite ${TALLOWBY_SQLITE_DIR} sqlite3.c)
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

# Brotli's decoder, for the compiled-in page, from Debian's source package of the
# Brotli the Linux build links; scripts/windows-brotli puts its sources here.
set(TALLOWBY_BROTLI_DIR ${CMAKE_BINARY_DIR}/brotli CACHE PATH
    "Folder holding Brotli's c/common, c/dec and c/include for the Windows build")
tallowby_fetch_sources(windows-brotli ${TALLOWBY_BROTLI_DIR} c/include/brotli/decode.h)
file(GLOB TALLOWBY_BROTLI_SOURCES ${TALLOWBY_BROTLI_DIR}/c/common/*.c
                                  ${TALLOWBY_BROTLI_DIR}/c/dec/*.c)
add_library(tallowby_brotlidec STATIC ${TALLOWBY_BROTLI_SOURCES})
target_include_directories(tallowby_brotlidec SYSTEM PUBLIC ${TALLOWBY_BROTLI_DIR}/c/include)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(tallowby_brotlidec PRIVATE -w)
