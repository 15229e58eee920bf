# The file manager's resources: strings and dialogs in every language of the text table.
# `dual_pane_resources` is an OBJECT library (resource objects in a static library would be
# dropped by the linker); `trovana_product` is the resource-only "Product.dll" built from the
# same scripts.
set(TROVANA_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TROVANA_RESOURCES_GEN ${CMAKE_CURRENT_BINARY_DIR}/trovana_resources)

add_custom_command(
  OUTPUT ${TROVANA_RESOURCES_GEN}/trovana_texts.rc ${TROVANA_RESOURCES_GEN}/trovana_resource_catalog.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TROVANA_RESOURCES_GEN}
  COMMAND ${CMAKE_COMMAND}
          -DTABLE=${TROVANA_RESOURCES_DIR}/trovana_texts.txt
          -DLAYOUT=${TROVANA_RESOURCES_DIR}/trovana_dialogs.rc.in
          -DOUT_RC=${TROVANA_RESOURCES_GEN}/trovana_texts.rc
          -DOUT_CATALOG=${TROVANA_RESOURCES_GEN}/trovana_resource_catalog.h
          -DHEADER=dual_pane/resources/resource.h
          -DNAMESPACE=trovana_resources
          -P ${CMAKE_SOURCE_DIR}/cmake/GenerateTextResources.cmake
  DEPENDS ${TROVANA_RESOURCES_DIR}/trovana_texts.txt ${TROVANA_RESOURCES_DIR}/trovana_dialogs.rc.in
          ${CMAKE_SOURCE_DIR}/cmake/GenerateTextResources.cmake
  COMMENT "Generating the file manager's texts and dialogs in every language"
  VERBATIM)

add_library(dual_pane_resources OBJECT
  ${TROVANA_RESOURCES_GEN}/trovana_texts.rc
  ${TROVANA_RESOURCES_GEN}/trovana_resource_catalog.h
  ${TROVANA_RESOURCES_DIR}/resource.h)
set_source_files_properties(${TROVANA_RESOURCES_GEN}/trovana_texts.rc
  PROPERTIES OBJECT_DEPENDS ${TROVANA_RESOURCES_DIR}/resource.h)
target_include_directories(dual_pane_resources PUBLIC ${CMAKE_SOURCE_DIR} ${TROVANA_RESOURCES_GEN})

# "Product.dll": the same resources in a library without code.
add_library(trovana_product SHARED ${TROVANA_RESOURCES_GEN}/trovana_texts.rc)
target_include_directories(trovana_product PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(trovana_product PROPERTIES OUTPUT_NAME Product PREFIX "" LINKER_LANGUAGE C)
target_link_options(trovana_product PRIVATE -nostdlib -Wl,--entry=0)
