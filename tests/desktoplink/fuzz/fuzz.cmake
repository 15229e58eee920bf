# The desktop link's parsers of bytes from another process.
vmo_add_fuzzer(fuzz_desktoplink_packet
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/packet_fuzz.cpp
          ${VMO_SOURCE_ROOT}/desktoplink/StringTagPacket.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/packet)
vmo_add_fuzzer(fuzz_desktoplink_connect_string
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connect_fuzz.cpp
          ${VMO_SOURCE_ROOT}/desktoplink/StringTagPacket.cpp
          ${VMO_SOURCE_ROOT}/desktoplink/ConnectString.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/connect)
