# Test support: GoogleTest cross-built from Debian's sources, every test run under wine
# with a prefix of this build folder's own.
option(VMO_BUILD_TESTS "Build the test suites" ON)

set(VMO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of this build folder")
# Tests run only on the x86_64 build: this kernel cannot execute 32-bit code.
if(VMO_ARCH STREQUAL "x64")
  set(VMO_RUN_TESTS ON)
else()
  set(VMO_RUN_TESTS OFF)
endif()

if(VMO_BUILD_TESTS)
  set(VMO_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  if(NOT EXISTS "${VMO_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found at ${VMO_GTEST_SOURCE} (apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${VMO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  if(VMO_RUN_TESTS)
    enable_testing()
    configure_file(${CMAKE_SOURCE_DIR}/tools/winerun.in ${CMAKE_BINARY_DIR}/winerun @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/winerun)
    # Boot the prefix once before any test and keep its server warm; stop it at the end.
    add_test(NAME wine.boot COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-boot.sh ${VMO_WINEPREFIX})
    set_tests_properties(wine.boot PROPERTIES FIXTURES_SETUP wine TIMEOUT 900)
    add_test(NAME wine.stop COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-stop.sh ${VMO_WINEPREFIX})
    set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 300)
  endif()
endif()

# vmo_add_gtest(<target> SOURCES ... [LIBS ...] [TIMEOUT s] [ENV k=v ...] [LABELS ...] [GUI])
# Builds a GoogleTest program and registers one ctest run of it.
function(vmo_add_gtest target)
  cmake_parse_arguments(A "GUI" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} vmo_test_support GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  if(VMO_RUN_TESTS)
    vmo_add_test_run(${target} ${target} TIMEOUT ${A_TIMEOUT} ENV ${A_ENV} LABELS ${A_LABELS})
    if(A_GUI)
      # Windows of one display: GUI programs take turns so focus and activation are theirs.
      set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT "VMO_NEEDS_DISPLAY=1")
      set_property(TEST ${target} PROPERTY RESOURCE_LOCK vmo_display)
    endif()
  endif()
endfunction()

# vmo_add_test_run(<name> <target> [ARGS ...] [TIMEOUT s] [ENV k=v ...] [LABELS ...])
# Registers one more run of a test program, e.g. under another locale or DLL override.
function(vmo_add_test_run name target)
  cmake_parse_arguments(A "" "TIMEOUT" "ARGS;ENV;LABELS" ${ARGN})
  if(NOT VMO_RUN_TESTS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_BINARY_DIR}/winerun $<TARGET_FILE:${target}> ${A_ARGS})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${A_TIMEOUT}
                       ENVIRONMENT "${A_ENV}")
  # A test program's single test that hangs ends the program with its threads' stacks
  # before ctest's time-out would end it without them.
  math(EXPR case_limit "${A_TIMEOUT} - 30")
  if(case_limit GREATER 0)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "VMO_TEST_CASE_LIMIT_S=${case_limit}")
  endif()
  # Wine's exit code of a crashed program is not reliable (at times 0): its report is.
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "wine: Unhandled ")
  if(TARGET devicemanager_sim)
    # Every program in the prefix loads and registers the one simulated device manager.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "VMO_DEVICEMANAGER_SIM_DLL=Z:$<TARGET_FILE:devicemanager_sim>")
  endif()
  if(TARGET deviceshell_sim)
    # Likewise the one stand-in device shell folder.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "VMO_DEVICESHELL_SIM_DLL=Z:$<TARGET_FILE:deviceshell_sim>")
  endif()
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
