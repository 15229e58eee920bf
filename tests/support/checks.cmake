# Checks of the test support and of the long scripts, once every component's targets exist.

# Chinese text in every face and kind of control the programs' windows use, in this
# build's prefix, and the empty-box check the end-to-end drivers run on their windows.
vmo_add_gtest(support_cjk_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cjk_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowDriving.cpp
  LIBS user32 gdi32 comctl32 advapi32
  GUI)

# The demos and the test run with stand-ins for the build, so without one: bad settings
# refused before anything is built, one build of a build folder at a time, and the
# verdict case of the interrupt check failing a run that ended before its signal.
if(VMO_RUN_TESTS)
  foreach(case settings build-lock verdict)
    add_test(NAME demo_scripts.${case}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demo_scripts_check.sh ${CMAKE_SOURCE_DIR}/tools
                     ${CMAKE_BINARY_DIR} ${case})
    set_tests_properties(demo_scripts.${case} PROPERTIES TIMEOUT 600)
  endforeach()
endif()

# Ctrl-C and SIGTERM stop the demos at once, a second run while one runs refuses and leaves
# it alone, and a Ctrl-C once the verdict is out changes neither the last line nor the exit
# code. Each run makes its own display; the runs share the demos' prefixes: one at a time.
if(VMO_RUN_TESTS AND TARGET wizard_e2e_driver AND TARGET trovana_driver)
  function(vmo_demo_check name script signal whom program last_line)
    add_test(NAME ${name}
             COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/interrupt_check.sh ${CMAKE_SOURCE_DIR}/tools/${script}
                     ${CMAKE_BINARY_DIR} ${signal} ${whom} ${program} "${last_line}" ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT 2000 RESOURCE_LOCK vmo_demo_prefix)
  endfunction()
  set(wizard_passed "demo: PASSED (English, German and Chinese: every check passed)")
  set(trovana_passed "demo: PASSED (every step checked on disk and in the panes)")
  vmo_demo_check(demo.interrupt_background demo.sh INT script wizard_e2e_driver.exe "demo: INTERRUPTED" build/demo/work-en)
  vmo_demo_check(demo.interrupt_terminal demo.sh INT group wizard_e2e_driver.exe "demo: INTERRUPTED" build/demo/work-en)
  vmo_demo_check(demo.second_run demo.sh TERM second wizard_e2e_driver.exe "demo: INTERRUPTED" build/demo/work-en)
  vmo_demo_check(demo.interrupt_after_verdict demo.sh INT verdict wizard_e2e_driver.exe "${wizard_passed}")
  vmo_demo_check(trovana_demo.interrupt_term trovana-demo.sh TERM script trovana_driver.exe "demo: INTERRUPTED"
                 build/trovana-demo/work)
  vmo_demo_check(trovana_demo.second_run trovana-demo.sh TERM second trovana_driver.exe "demo: INTERRUPTED"
                 build/trovana-demo/work)
  vmo_demo_check(trovana_demo.interrupt_after_verdict trovana-demo.sh INT verdict trovana_driver.exe "${trovana_passed}")
endif()
