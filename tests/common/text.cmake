# Text conversion, the common string and the string helpers.
vmo_add_gtest(common_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_conversion_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_vmostring_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_utilities_test.cpp
  LIBS common)

# Links its own string storage in place of the library's, to inspect every freed block.
vmo_add_gtest(common_text_wipe_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_wipe_test.cpp
  LIBS common)

# What depends on the ANSI code page runs under three of them; each case skips under the
# others.
vmo_add_gtest(common_text_codepage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_codepage_test.cpp
  LIBS common
  ENV LC_ALL=en_US.UTF-8)
vmo_add_test_run(common_text_codepage_tests.cp932 common_text_codepage_tests
  ENV LC_ALL=ja_JP.UTF-8)
vmo_add_test_run(common_text_codepage_tests.cp1251 common_text_codepage_tests
  ENV LC_ALL=ru_RU.UTF-8)
