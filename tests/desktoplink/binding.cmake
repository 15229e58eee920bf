# The binding's loading rules: a program whose folder starts without the engine; the tests
# put one build of it there after another (the builds' paths come in the environment).
if(TARGET qj_engine)
  vmo_add_gtest(desktoplink_binding_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/binding_test.cpp
    LIBS desktoplink
    TIMEOUT 600
    ENV "VMO_QJ_ENGINE=$<TARGET_FILE:qj_engine>"
        "VMO_QJ_ENGINE_NOLENGTH=$<TARGET_FILE:qj_engine_nolength>"
        "VMO_QJ_ENGINE_NOUNCOMPRESS=$<TARGET_FILE:qj_engine_nouncompress>")
  set_target_properties(desktoplink_binding_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/binding)
  add_dependencies(desktoplink_binding_tests qj_engine qj_engine_nolength qj_engine_nouncompress)
endif()

# The binding's exit object placed last among the file manager's global objects.
if(TARGET qj_engine)
  add_executable(desktoplink_exit_probe ${CMAKE_CURRENT_LIST_DIR}/exit_probe.cpp)
  set_target_properties(desktoplink_exit_probe PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/exitprobe)
  target_include_directories(desktoplink_exit_probe PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(desktoplink_exit_probe PRIVATE desktoplink)
  vmo_put_qj_engine_beside(desktoplink_exit_probe qj_engine)
  vmo_add_test_run(desktoplink_exit_probe desktoplink_exit_probe TIMEOUT 300)
endif()
