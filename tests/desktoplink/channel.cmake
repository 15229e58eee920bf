# The secure channel, its engine's known answers and the golden vectors, over the test
# build of the engine (whose random bytes a test can queue) placed beside the program.
if(TARGET qj_engine_test)
  vmo_add_gtest(desktoplink_channel_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/golden_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ChannelTestSupport.cpp
    LIBS desktoplink
    TIMEOUT 600)
  set_target_properties(desktoplink_channel_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/channel)
  vmo_put_qj_engine_beside(desktoplink_channel_tests qj_engine_test)
endif()
