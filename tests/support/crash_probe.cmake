# The crash probe: a program that crashes on purpose, and a test that checks the crash
# fails fast with a backtrace in this build folder's prefix.
add_executable(crash_probe ${CMAKE_CURRENT_LIST_DIR}/crash_probe.cpp)
target_link_libraries(crash_probe PRIVATE vmo_test_support GTest::gmock)
if(VMO_RUN_TESTS)
  add_test(NAME wine.crash_fails_fast
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/crash_check.sh ${CMAKE_BINARY_DIR}/winerun $<TARGET_FILE:crash_probe>)
  set_tests_properties(wine.crash_fails_fast PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 60)
endif()
# The same crash as the suite sees it: it must count as a failure (WILL_FAIL inverts
# that), whatever exit code wine gives the crashed program.
vmo_add_test_run(wine.crash_is_a_failure crash_probe TIMEOUT 30)
if(VMO_RUN_TESTS)
  set_tests_properties(wine.crash_is_a_failure PROPERTIES WILL_FAIL TRUE)
endif()
