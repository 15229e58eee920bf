vmo_add_gtest(common_timers_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/timers_model_test.cpp
  LIBS common
  TIMEOUT 900)
