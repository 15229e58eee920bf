vmo_add_gtest(common_registry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  LIBS common
  TIMEOUT 600)
