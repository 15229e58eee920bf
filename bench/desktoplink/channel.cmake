# The secure channel and the password exchange: making a channel, Protect/Unprotect
# throughput, and the exchange between two processes beside its cryptography alone and the
# bare transport's round trip.
if(TARGET desktopapp_standin AND TARGET qj_engine)
  add_executable(desktoplink_channel_bench ${CMAKE_CURRENT_LIST_DIR}/channel_bench.cpp)
  set_target_properties(desktoplink_channel_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/channel)
  target_include_directories(desktoplink_channel_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(desktoplink_channel_bench PRIVATE desktoplink)
  target_link_options(desktoplink_channel_bench PRIVATE -municode)
  target_compile_definitions(desktoplink_channel_bench PRIVATE
    "VMO_DESKTOPAPP_STANDIN=\"$<TARGET_FILE:desktopapp_standin>\"")
  add_dependencies(desktoplink_channel_bench desktopapp_standin)
  vmo_put_qj_engine_beside(desktoplink_channel_bench qj_engine)
endif()
