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
