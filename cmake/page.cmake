# Page tests: every ui/ file served on loopback, under the hub's content policy,
# to Debian's Chromium, driven by playwright-core under node's built-in test
# runner. The tool table comes from the built CLI, so the tests restate no tool.
# One CTest test per test file so a failure names the area it belongs to.
set(PAGE_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/page)
file(GLOB PAGE_TEST_FILES CONFIGURE_DEPENDS ${PAGE_TEST_DIR}/*.test.mjs)

foreach(test_file IN LISTS PAGE_TEST_FILES)
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME page_${test_name}
    COMMAND ${CMAKE_COMMAND} -E env TALLOWBY_CLI=$<TARGET_FILE:tallowby-cli>
            ${NODE_EXECUTABLE} --test ${test_file}
    WORKING_DIRECTORY ${PAGE_TEST_DIR})
  # The page tests take the tools from the table the build wrote, in TALLOWBY_SUITE.
  set_tests_properties(page_${test_name} PROPERTIES LABELS page TIMEOUT 300
                       ENVIRONMENT "TALLOWBY_SUITE=${TALLOWBY_SUITE_JSON}")
endforeach()
