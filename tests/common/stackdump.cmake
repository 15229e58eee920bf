# The stack dump and its symbol context. The debugging library reads names and lines
# only from DWARF 4 or older, so this program is built with it.
vmo_add_gtest(common_stackdump_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stackdump_test.cpp
  LIBS common ws2_32
  TIMEOUT 1200)
target_compile_options(common_stackdump_tests PRIVATE -gdwarf-4)
