# Base64 text from the other end of the desktop link.
vmo_add_fuzzer(fuzz_common_base64_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp
          ${VMO_SOURCE_ROOT}/common/MemoryBuffer.cpp
          ${VMO_SOURCE_ROOT}/common/Base64.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/base64)
