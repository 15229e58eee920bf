# Tests of the file manager program: its command line as a table, and the program end to end
# through a driver that runs on the Windows side (it reads real exit codes) over the
# simulated device manager and the stand-in device shell folder.
vmo_add_gtest(trovana_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp ${CMAKE_CURRENT_LIST_DIR}/main_dialog_parts_test.cpp
  LIBS trovana_app)

if(COMMAND vmo_use_simulated_device_manager AND COMMAND vmo_use_device_shell AND TARGET Trovana)
  # Two resource libraries of the tests: the program's resources with one text marked, and
  # strings without the main dialog.
  set(marked_dir ${CMAKE_CURRENT_BINARY_DIR}/marked_product)
  add_custom_command(
    OUTPUT ${marked_dir}/trovana_texts.rc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${marked_dir}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/dual_pane/resources/trovana_texts.txt -DOUT=${marked_dir}/marked_texts.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/e2e/mark_table.cmake
    COMMAND ${CMAKE_COMMAND} -DTABLE=${marked_dir}/marked_texts.txt -DLAYOUT=${CMAKE_SOURCE_DIR}/dual_pane/resources/trovana_dialogs.rc.in
            -DOUT_RC=${marked_dir}/trovana_texts.rc -DOUT_CATALOG=${marked_dir}/catalog.h
            -DHEADER=dual_pane/resources/resource.h -DNAMESPACE=trovana_resources
            -P ${CMAKE_SOURCE_DIR}/cmake/GenerateTextResources.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/dual_pane/resources/trovana_texts.txt ${CMAKE_SOURCE_DIR}/dual_pane/resources/trovana_dialogs.rc.in
            ${CMAKE_SOURCE_DIR}/cmake/GenerateTextResources.cmake ${CMAKE_CURRENT_LIST_DIR}/e2e/mark_table.cmake
    VERBATIM)
  foreach(kind marked bare)
    if(kind STREQUAL "marked")
      add_library(trovana_product_${kind} SHARED ${marked_dir}/trovana_texts.rc)
    else()
      add_library(trovana_product_${kind} SHARED ${CMAKE_CURRENT_LIST_DIR}/e2e/bare_product.rc)
    endif()
    target_include_directories(trovana_product_${kind} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(trovana_product_${kind} PROPERTIES PREFIX "" LINKER_LANGUAGE C
                          OUTPUT_NAME Product-${kind} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    target_link_options(trovana_product_${kind} PRIVATE -nostdlib -Wl,--entry=0)
  endforeach()

  add_executable(stub_wizard WIN32 ${CMAKE_CURRENT_LIST_DIR}/e2e/stub_wizard.cpp)
  target_link_options(stub_wizard PRIVATE -municode)
  set_target_properties(stub_wizard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  add_executable(trovana_driver ${CMAKE_CURRENT_LIST_DIR}/e2e/trovana_driver.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/WindowDriving.cpp)
  target_include_directories(trovana_driver PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(trovana_driver PRIVATE user32 gdi32 advapi32 ole32 shell32 uuid comctl32)
  target_link_options(trovana_driver PRIVATE -municode)
  set_target_properties(trovana_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  vmo_use_simulated_device_manager(trovana_driver)
  vmo_use_device_shell(trovana_driver)
  add_dependencies(trovana_driver Trovana stub_wizard trovana_product_marked trovana_product_bare)
  add_custom_command(TARGET trovana_driver POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Trovana> $<TARGET_FILE_DIR:trovana_driver>)

  if(TARGET desktopapp_standin)
    add_dependencies(trovana_driver desktopapp_standin)
    add_custom_command(TARGET trovana_driver POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:desktopapp_standin> $<TARGET_FILE_DIR:trovana_driver>)
    set(password_runs password_ok password_silent password_garbage)
  endif()
  if(TARGET TarnwickWizard)
    add_dependencies(trovana_driver TarnwickWizard)
    add_custom_command(TARGET trovana_driver POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:TarnwickWizard> $<TARGET_FILE_DIR:trovana_driver>)
    set(wizard_runs realwizard)
  endif()
  # The desktop link's crypto engine, beside the program that loads it.
  if(COMMAND vmo_put_qj_engine_beside AND TARGET qj_engine)
    vmo_put_qj_engine_beside(trovana_driver qj_engine)
  endif()
  foreach(scenario run drops close closejob_download closejob_upload closejob_delete closejob_question
          closejob_message notemplate marked planted wizard
          ${wizard_runs} ${password_runs})
    set(args --scenario ${scenario})
    if(scenario MATCHES "^(password|closejob)_(.*)$")
      set(args --scenario ${CMAKE_MATCH_1} --mode ${CMAKE_MATCH_2})
    endif()
    if(scenario STREQUAL "notemplate")
      list(APPEND args --product Product-bare.dll)
    elseif(scenario STREQUAL "marked" OR scenario STREQUAL "planted")
      list(APPEND args --product Product-marked.dll)
    endif()
    vmo_add_test_run(trovana_e2e_${scenario} trovana_driver ARGS ${args} TIMEOUT 1500
                     ENV HOME=${CMAKE_CURRENT_BINARY_DIR}/e2e_home)
    if(VMO_RUN_TESTS)
      set_property(TEST trovana_e2e_${scenario} APPEND PROPERTY ENVIRONMENT "VMO_NEEDS_DISPLAY=1")
      set_property(TEST trovana_e2e_${scenario} PROPERTY RESOURCE_LOCK vmo_display)
    endif()
  endforeach()
endif()

# The main dialog hosted in the test process over the simulated device.
if(COMMAND vmo_use_simulated_device_manager AND COMMAND vmo_use_device_shell AND TARGET stub_wizard)
  vmo_add_gtest(trovana_main_dialog_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_dialog_test.cpp ${CMAKE_CURRENT_LIST_DIR}/PaneHost.cpp
            $<TARGET_OBJECTS:dual_pane_resources> $<TARGET_OBJECTS:trovana_icons>
    LIBS trovana_app
    TIMEOUT 1500
    ENV HOME=${CMAKE_CURRENT_BINARY_DIR}/e2e_home
    GUI)
  target_include_directories(trovana_main_dialog_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  vmo_use_simulated_device_manager(trovana_main_dialog_tests)
  vmo_use_device_shell(trovana_main_dialog_tests)
  add_dependencies(trovana_main_dialog_tests stub_wizard)
  add_custom_command(TARGET trovana_main_dialog_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:stub_wizard> $<TARGET_FILE_DIR:trovana_main_dialog_tests>)
endif()
