# The wizard's resources: strings and page dialogs in every language of the text table,
# icons and bitmaps once for all. Both scripts are generated into the build folder.
# `wizard_resources` is an OBJECT library: resource objects in a static library would be
# dropped by the linker, as nothing refers to them by symbol.
set(WIZARD_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(WIZARD_RESOURCES_GEN ${CMAKE_CURRENT_BINARY_DIR}/wizard_resources)

add_custom_command(
  OUTPUT ${WIZARD_RESOURCES_GEN}/wizard_texts.rc ${WIZARD_RESOURCES_GEN}/wizard_resource_catalog.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WIZARD_RESOURCES_GEN}
  COMMAND ${CMAKE_COMMAND}
          -DTABLE=${WIZARD_RESOURCES_DIR}/wizard_texts.txt
          -DLAYOUT=${WIZARD_RESOURCES_DIR}/wizard_pages.rc.in
          -DOUT_RC=${WIZARD_RESOURCES_GEN}/wizard_texts.rc
          -DOUT_CATALOG=${WIZARD_RESOURCES_GEN}/wizard_resource_catalog.h
          -DHEADER=wizard/resources/resource.h
          -DNAMESPACE=wizard_resources
          -P ${CMAKE_SOURCE_DIR}/cmake/GenerateTextResources.cmake
  DEPENDS ${WIZARD_RESOURCES_DIR}/wizard_texts.txt ${WIZARD_RESOURCES_DIR}/wizard_pages.rc.in
          ${CMAKE_SOURCE_DIR}/cmake/GenerateTextResources.cmake
  COMMENT "Generating the wizard's texts and page dialogs in every language"
  VERBATIM)

add_custom_command(
  OUTPUT ${WIZARD_RESOURCES_GEN}/wizard_images.rc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WIZARD_RESOURCES_GEN}
  COMMAND ${CMAKE_COMMAND} -DOUT_RC=${WIZARD_RESOURCES_GEN}/wizard_images.rc
          -P ${WIZARD_RESOURCES_DIR}/draw_images.cmake
  DEPENDS ${WIZARD_RESOURCES_DIR}/draw_images.cmake ${CMAKE_SOURCE_DIR}/cmake/ImageDrawing.cmake
  COMMENT "Drawing the wizard's icons and bitmaps"
  VERBATIM)

add_library(wizard_resources OBJECT
  ${WIZARD_RESOURCES_GEN}/wizard_texts.rc
  ${WIZARD_RESOURCES_GEN}/wizard_images.rc
  ${WIZARD_RESOURCES_GEN}/wizard_resource_catalog.h
  ${WIZARD_RESOURCES_DIR}/resource.h)
set_source_files_properties(${WIZARD_RESOURCES_GEN}/wizard_texts.rc ${WIZARD_RESOURCES_GEN}/wizard_images.rc
  PROPERTIES OBJECT_DEPENDS ${WIZARD_RESOURCES_DIR}/resource.h)
# The resource scripts include "wizard/resources/resource.h"; code that links the library
# gets the same path and the generated catalog.
target_include_directories(wizard_resources PUBLIC ${CMAKE_SOURCE_DIR} ${WIZARD_RESOURCES_GEN})
