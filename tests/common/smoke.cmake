vmo_add_gtest(common_smoke_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp LIBS common)
