# The syslog host list from the registry, and the layout of encoded texts.
vmo_add_fuzzer(fuzz_common_syslog_hosts
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syslog_hosts_fuzz.cpp
          ${VMO_SOURCE_ROOT}/common/SyslogHostList.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/syslog_hosts)
vmo_add_fuzzer(fuzz_common_decode_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_text_fuzz.cpp
          ${VMO_SOURCE_ROOT}/common/EncodedText.cpp
          ${VMO_SOURCE_ROOT}/common/DataBuffer.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/decode_text)
# Base64 text from the other end of the desktop link.
vmo_add_fuzzer(fuzz_common_base64_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp
          ${VMO_SOURCE_ROOT}/common/MemoryBuffer.cpp
          ${VMO_SOURCE_ROOT}/common/Base64.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/base64)
