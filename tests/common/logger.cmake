# The logger: its pure rules (line text, names, encodings, settings, queue limit,
# environment report pieces), its file output, its thread, and the process objects.
vmo_add_gtest(common_logger_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_format_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logger_naming_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logger_encoding_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logger_settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logger_env_test.cpp
  LIBS common)

vmo_add_gtest(common_logger_file_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_file_test.cpp
  LIBS common
  TIMEOUT 900)
# The file output on a full disk: a small disk mounted for the run (skipped where none can be).
if(VMO_RUN_TESTS)
  add_test(NAME common_logger_file.full_disk
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/full_disk_check.sh ${CMAKE_CURRENT_BINARY_DIR}/fulldisk
                   ${CMAKE_BINARY_DIR}/winerun $<TARGET_FILE:common_logger_file_tests> --gtest_filter=*OnAFullDisk*)
  set_tests_properties(common_logger_file.full_disk PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77
                       TIMEOUT 600 FAIL_REGULAR_EXPRESSION "wine: Unhandled ")
endif()

vmo_add_gtest(common_logger_thread_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_thread_test.cpp
  LIBS common
  TIMEOUT 1500)

# A program with the wizard's process objects, started by the objects test to see what
# happens at its exit.
add_executable(logger_exit_probe ${CMAKE_CURRENT_LIST_DIR}/logger_exit_probe.cpp)
target_link_libraries(logger_exit_probe PRIVATE common)

vmo_add_gtest(common_logger_objects_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_objects_test.cpp
  LIBS common
  TIMEOUT 900)
add_dependencies(common_logger_objects_tests logger_exit_probe)
target_compile_definitions(common_logger_objects_tests PRIVATE
  LOGGER_EXIT_PROBE="$<TARGET_FILE_NAME:logger_exit_probe>")
