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

# The secure channel's and its messages' handling of outside bytes, over the stand-in
# engine linked in natively.
set(VMO_QJ_NATIVE_SOURCES
  ${VMO_SOURCE_ROOT}/standins/qj/QjCipher.cpp
  ${VMO_SOURCE_ROOT}/standins/qj/QjCurve.cpp
  ${VMO_SOURCE_ROOT}/standins/qj/QjEntries.cpp
  ${VMO_SOURCE_ROOT}/standins/qj/QjHash.cpp
  ${VMO_SOURCE_ROOT}/standins/qj/QjPlatformNative.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QjLinked.cpp
  ${VMO_SOURCE_ROOT}/desktoplink/QjCallbacks.cpp
  ${VMO_SOURCE_ROOT}/desktoplink/SecureChannel.cpp)
vmo_add_fuzzer(fuzz_desktoplink_unprotect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unprotect_fuzz.cpp ${VMO_QJ_NATIVE_SOURCES}
  LIBS gcrypt
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/unprotect)
vmo_add_fuzzer(fuzz_desktoplink_secure_response
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/response_fuzz.cpp ${VMO_QJ_NATIVE_SOURCES}
          ${CMAKE_CURRENT_LIST_DIR}/LinkTextNative.cpp
          ${VMO_SOURCE_ROOT}/desktoplink/SecureMessages.cpp
          ${VMO_SOURCE_ROOT}/desktoplink/StringTagPacket.cpp
          ${VMO_SOURCE_ROOT}/common/Base64.cpp
          ${VMO_SOURCE_ROOT}/common/MemoryBuffer.cpp
  LIBS gcrypt
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/response)
# Its engine hands out queued random bytes first, so the model's keys can be remade.
target_compile_definitions(fuzz_desktoplink_secure_response PRIVATE QJ_TEST_RANDOM)
