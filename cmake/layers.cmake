# One static library per src/ folder. A layer's headers are reachable as
# "<folder>/<header>" only through an include root that holds that one folder, and a
# target gets the roots of the layers it links and no others. So an include that
# points up the layers (or skips a link) does not compile.
function(tallowby_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  add_library(tallowby_${name} STATIC ${LAYER_SOURCES})
  target_include_directories(tallowby_${name} PUBLIC ${root})
  target_link_libraries(tallowby_${name} PUBLIC ${LAYER_PUBLIC} PRIVATE ${LAYER_PRIVATE})
endfunction()

# The identity set in CMakeLists.txt, as a generated header "identity/identity.h" under
# an include root of its own, for the layers that name the hub.
set(TALLOWBY_IDENTITY_ROOT ${CMAKE_BINARY_DIR}/layers/identity)
configure_file(${CMAKE_SOURCE_DIR}/cmake/identity.h.in
               ${TALLOWBY_IDENTITY_ROOT}/identity/identity.h @ONLY)
add_library(tallowby_identity INTERFACE)
target_include_directories(tallowby_identity INTERFACE ${TALLOWBY_IDENTITY_ROOT})
