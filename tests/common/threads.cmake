vmo_add_gtest(common_threads_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_sync_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/threads_thread_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/threads_names_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/threads_log_test.cpp
  LIBS common
  TIMEOUT 600)
