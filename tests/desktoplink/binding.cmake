# The binding's loading rules: a program whose folder starts without the engine; the tests
# put one build of it there after another (the builds' paths come in the environment).
if(TARGET qj_engine)
  vmo_add_gtest(desktoplink_binding_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/binding_test.cpp
    LIBS desktoplink
    TIMEOUT 120
    ENV "VMO_QJ_ENGINE=$<TARGET_FILE:qj_engine>"
        "VMO_QJ_ENGINE_NOLENGTH=$<TARGET_FILE:qj_engine_nolength>"
        "VMO_QJ_ENGINE_NOUNCOMPRESS=$<TARGET_FILE:qj_engine_nouncompress>")
  set_target_properties(desktoplink_binding_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/binding)
  add_dependencies(desktoplink_binding_tests qj_engine qj_engine_nolength qj_engine_nouncompress)
endif()
