# Byte buffers and string codecs.
vmo_add_gtest(common_codecs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_test.cpp
  LIBS common)
