# The trace library's pure text work (settings values, line shaping, bounded names).
vmo_add_fuzzer(zqutil_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_text.cpp ${VMO_SOURCE_ROOT}/zqutil/TraceText.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds)
