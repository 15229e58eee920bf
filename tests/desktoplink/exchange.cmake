# The password exchange between two real processes: the stand-in desktop application
# starts the client program, which runs the production exchange with the production
# engine beside it.
if(TARGET desktopapp_standin AND TARGET qj_engine)
  add_executable(desktoplink_password_client ${CMAKE_CURRENT_LIST_DIR}/password_client.cpp)
  set_target_properties(desktoplink_password_client PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/client)
  target_include_directories(desktoplink_password_client PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(desktoplink_password_client PRIVATE desktoplink)
  target_link_options(desktoplink_password_client PRIVATE -municode)
  vmo_put_qj_engine_beside(desktoplink_password_client qj_engine)

  vmo_add_gtest(desktoplink_exchange_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_test.cpp
    LIBS desktoplink
    TIMEOUT 1200
    ENV "VMO_DESKTOPAPP_STANDIN=$<TARGET_FILE:desktopapp_standin>"
        "VMO_PASSWORD_CLIENT=$<TARGET_FILE:desktoplink_password_client>")
  add_dependencies(desktoplink_exchange_tests desktopapp_standin desktoplink_password_client)
endif()
if(TEST desktoplink_exchange_tests)
  set_tests_properties(desktoplink_exchange_tests PROPERTIES RESOURCE_LOCK desktoplink_secret)
endif()
