# The wizard framework and the migration engine, a library of their own so that the
# program and the tests link the same code.
set(VMO_WIZARD_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/WizardEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WizardSharedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WizardImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BuddyIcon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BypassDisabler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TarnwickEngine.cpp)
add_library(wizard_core STATIC ${VMO_WIZARD_CORE_SOURCES})
target_include_directories(wizard_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(wizard_core PUBLIC device common winui shell32 ole32 user32 gdi32 comctl32)
