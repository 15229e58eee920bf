# Probes: test programs that fail on purpose, each with a check script that runs it as the
# suite runs its programs, in this build folder's prefix, and checks what the failure looks
# like there.
function(vmo_add_probe probe test timeout)
  add_executable(${probe} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${probe}.cpp)
  target_link_libraries(${probe} PRIVATE vmo_test_support GTest::gmock)
  if(VMO_RUN_TESTS)
    string(REPLACE "_probe" "_check.sh" check ${probe})
    add_test(NAME ${test}
             COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${check} ${CMAKE_BINARY_DIR}/winerun $<TARGET_FILE:${probe}>)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${timeout})
  endif()
endfunction()

# A crash fails fast with a backtrace.
vmo_add_probe(crash_probe wine.crash_fails_fast 600)
# The same crash as the suite sees it: it must count as a failure (WILL_FAIL inverts
# that), whatever exit code wine gives the crashed program.
vmo_add_test_run(wine.crash_is_a_failure crash_probe TIMEOUT 150)
if(VMO_RUN_TESTS)
  set_tests_properties(wine.crash_is_a_failure PROPERTIES WILL_FAIL TRUE)
endif()
# A test that deadlocks ends soon, with the stacks of its threads.
vmo_add_probe(hang_probe wine.hang_fails_fast 600)
