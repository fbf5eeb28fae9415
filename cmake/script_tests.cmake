# Tests outside GoogleTest.
#
# The SARIF, JUnit and Code Quality reports and the CI integrations, read by the tools CI systems
# read them with (node scripts in tests/formats, set up by scripts/bootstrap).
set(MURDAL_FORMATS_RUN ${CMAKE_SOURCE_DIR}/tests/formats/run)
if(TARGET murdal)
  add_test(NAME formats_reports
           COMMAND ${MURDAL_FORMATS_RUN} check_reports.mjs $<TARGET_FILE:murdal>
                   ${CMAKE_SOURCE_DIR}/examples/power-board
                   ${CMAKE_SOURCE_DIR}/tests/adapters/fixtures/kicad)
  set_tests_properties(formats_reports PROPERTIES TIMEOUT 300)
  # The GitHub Action, the pre-commit hook and the recipes of examples/ci.
  add_test(NAME formats_ci_examples
           COMMAND ${MURDAL_FORMATS_RUN} check_ci_examples.mjs ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:murdal>)
  set_tests_properties(formats_ci_examples PROPERTIES TIMEOUT 300)
endif()

# The Debian package, built into a scratch folder, unpacked, and run on a copy
# of the example project.
if(TARGET murdal)
  add_test(NAME package COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh
                                ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(package PROPERTIES TIMEOUT 600)
endif()
