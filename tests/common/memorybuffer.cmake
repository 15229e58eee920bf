vmo_add_gtest(common_memorybuffer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memorybuffer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp
  LIBS common
  TIMEOUT 600)
