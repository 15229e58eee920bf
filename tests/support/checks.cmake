# Checks of the test support and of the long scripts, once every component's targets exist.

# Chinese text in every face and kind of control the programs' windows use, in this
# build's prefix, and the empty-box check the end-to-end drivers run on their windows.
vmo_add_gtest(support_cjk_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cjk_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowDriving.cpp
  LIBS user32 gdi32 comctl32 advapi32
  GUI)

# Ctrl-C and SIGTERM stop the demos at once. Each run makes its own display and prefix.
if(VMO_RUN_TESTS AND TARGET wizard_e2e_driver AND TARGET trovana_driver)
  set(check ${CMAKE_CURRENT_LIST_DIR}/interrupt_check.sh)
  add_test(NAME demo.interrupt_background
           COMMAND bash ${check} ${CMAKE_SOURCE_DIR}/tools/demo.sh ${CMAKE_BINARY_DIR} INT script
                   wizard_e2e_driver.exe "demo: INTERRUPTED" build/demo/work-en)
  add_test(NAME demo.interrupt_terminal
           COMMAND bash ${check} ${CMAKE_SOURCE_DIR}/tools/demo.sh ${CMAKE_BINARY_DIR} INT group
                   wizard_e2e_driver.exe "demo: INTERRUPTED" build/demo/work-en)
  add_test(NAME trovana_demo.interrupt_term
           COMMAND bash ${check} ${CMAKE_SOURCE_DIR}/tools/trovana-demo.sh ${CMAKE_BINARY_DIR} TERM script
                   trovana_driver.exe "demo: INTERRUPTED" build/trovana-demo/work)
  # A second run while one runs refuses and leaves it alone; a Ctrl-C once the verdict is
  # out changes neither the last line nor the exit code.
  add_test(NAME demo.second_run
           COMMAND bash ${check} ${CMAKE_SOURCE_DIR}/tools/demo.sh ${CMAKE_BINARY_DIR} TERM second
                   wizard_e2e_driver.exe "demo: INTERRUPTED" build/demo/work-en)
  add_test(NAME trovana_demo.second_run
           COMMAND bash ${check} ${CMAKE_SOURCE_DIR}/tools/trovana-demo.sh ${CMAKE_BINARY_DIR} TERM second
                   trovana_driver.exe "demo: INTERRUPTED" build/trovana-demo/work)
  add_test(NAME demo.interrupt_after_verdict
           COMMAND bash ${check} ${CMAKE_SOURCE_DIR}/tools/demo.sh ${CMAKE_BINARY_DIR} INT verdict
                   wizard_e2e_driver.exe "demo: PASSED (English, German and Chinese: every check passed)")
  add_test(NAME trovana_demo.interrupt_after_verdict
           COMMAND bash ${check} ${CMAKE_SOURCE_DIR}/tools/trovana-demo.sh ${CMAKE_BINARY_DIR} INT verdict
                   trovana_driver.exe "demo: PASSED (every step checked on disk and in the panes)")
  # The runs share the demos' prefixes: one at a time.
  set_tests_properties(demo.interrupt_background demo.interrupt_terminal trovana_demo.interrupt_term
                       demo.second_run trovana_demo.second_run demo.interrupt_after_verdict
                       trovana_demo.interrupt_after_verdict
                       PROPERTIES TIMEOUT 400 RESOURCE_LOCK vmo_demo_prefix)
endif()
