# The stored pre-shared value and the exchange's early exits, in one process. The stored
# value is per user, so the programs that change it take turns.
if(TARGET qj_engine)
  vmo_add_gtest(desktoplink_password_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/password_test.cpp
    LIBS desktoplink
    TIMEOUT 600)
  set_target_properties(desktoplink_password_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/password)
  vmo_put_qj_engine_beside(desktoplink_password_tests qj_engine)
  if(TEST desktoplink_password_tests)
    set_tests_properties(desktoplink_password_tests PROPERTIES RESOURCE_LOCK desktoplink_secret)
  endif()
endif()
