# Page tests: the four ui/ files served on loopback to Debian's Chromium,
# driven by playwright-core under node's built-in test runner. One CTest test
# per test file so a failure names the area it belongs to.
set(PAGE_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/page)
file(GLOB PAGE_TEST_FILES CONFIGURE_DEPENDS ${PAGE_TEST_DIR}/*.test.mjs)

foreach(test_file IN LISTS PAGE_TEST_FILES)
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME page_${test_name}
    COMMAND ${NODE_EXECUTABLE} --test ${test_file}
    WORKING_DIRECTORY ${PAGE_TEST_DIR})
  # The page tests take the tools from the table the build wrote, in TALLOWBY_SUITE.
  set_tests_properties(page_${test_name} PROPERTIES LABELS page TIMEOUT 300
                       ENVIRONMENT "TALLOWBY_SUITE=${TALLOWBY_SUITE_JSON}")
endforeach()
