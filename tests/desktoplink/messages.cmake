# The secure-channel messages, with the test engine beside the program.
if(TARGET qj_engine_test)
  vmo_add_gtest(desktoplink_messages_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ChannelTestSupport.cpp
    LIBS desktoplink
    TIMEOUT 600)
  set_target_properties(desktoplink_messages_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/messages)
  vmo_put_qj_engine_beside(desktoplink_messages_tests qj_engine_test)
endif()
