# The wizard's six pages, its page flow and start-up, and the program TarnwickWizard.exe.
# Pages and flow are libraries of their own so that the tests link the same code; the
# resources (an OBJECT library) are linked into each program directly.
file(GLOB VMO_WIZARD_PAGE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../pages/*.cpp)
add_library(wizard_pages STATIC ${VMO_WIZARD_PAGE_SOURCES})
target_link_libraries(wizard_pages PUBLIC wizard_core comctl32 user32)

set(VMO_WIZARD_APP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarnwickWizard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UiLanguage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WizardProgram.cpp)
add_library(wizard_app STATIC ${VMO_WIZARD_APP_SOURCES})
target_link_libraries(wizard_app PUBLIC wizard_pages version advapi32 ole32)

# The version resource, for programs whose version line is read (the wizard, its tests).
set(VMO_WIZARD_VERSION_RC ${CMAKE_CURRENT_LIST_DIR}/TarnwickWizard.rc)

add_executable(TarnwickWizard WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${VMO_WIZARD_VERSION_RC})
target_link_libraries(TarnwickWizard PRIVATE wizard_app wizard_resources)
target_link_options(TarnwickWizard PRIVATE -municode)
