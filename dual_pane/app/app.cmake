# The file manager program Trovana.exe: its start-up, the main dialog with its commands and
# the wizard launch. The dialog is a library of its own so that the tests host the same code;
# the icons are drawn at build time into the program and into "Product.dll".
set(TROVANA_ICONS_RC ${CMAKE_CURRENT_BINARY_DIR}/trovana_icons/trovana_icons.rc)
add_custom_command(
  OUTPUT ${TROVANA_ICONS_RC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/trovana_icons
  COMMAND ${CMAKE_COMMAND} -DOUT_RC=${TROVANA_ICONS_RC} -P ${CMAKE_CURRENT_LIST_DIR}/draw_icons.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/draw_icons.cmake ${CMAKE_SOURCE_DIR}/cmake/ImageDrawing.cmake
  COMMENT "Drawing the file manager's icons"
  VERBATIM)
add_library(trovana_icons OBJECT ${TROVANA_ICONS_RC})
target_include_directories(trovana_icons PRIVATE ${CMAKE_SOURCE_DIR})
target_sources(trovana_product PRIVATE ${TROVANA_ICONS_RC})

add_library(trovana_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrovanaProgram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainDlgCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainDlgMenus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WizardLaunch.cpp)
target_link_libraries(trovana_app PUBLIC dual_pane_lib desktoplink device shell32 shlwapi comctl32 ole32 advapi32)

add_executable(Trovana WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/Trovana.rc)
target_link_libraries(Trovana PRIVATE trovana_app dual_pane_resources trovana_icons)
target_link_options(Trovana PRIVATE -municode)
