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
