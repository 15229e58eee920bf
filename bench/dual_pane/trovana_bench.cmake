# The main dialog's copies to the PC and back over the stand-in device shell folder and the
# simulated device, beside the wizard's engine and CopyFileW on the same tree.
if(TARGET trovana_app AND TARGET wizard_core AND TARGET deviceshell_sim AND TARGET GTest::gtest)
  add_executable(trovana_copy_bench ${CMAKE_CURRENT_LIST_DIR}/copy_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/dual_pane/PaneHost.cpp ${CMAKE_SOURCE_DIR}/tests/support/TestFiles.cpp
                 $<TARGET_OBJECTS:dual_pane_resources> $<TARGET_OBJECTS:trovana_icons>)
  target_include_directories(trovana_copy_bench PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests
                             ${CMAKE_SOURCE_DIR}/tests/dual_pane)
  target_link_libraries(trovana_copy_bench PRIVATE trovana_app wizard_core GTest::gtest)
  vmo_use_simulated_device_manager(trovana_copy_bench)
  vmo_use_device_shell(trovana_copy_bench)
endif()
