# Item id lists come from the device's shell folder: measure any bytes within their bounds.
vmo_add_fuzzer(dual_pane_item_ids_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/item_ids_fuzz.cpp
          ${VMO_SOURCE_ROOT}/dual_pane/ItemIdBytes.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/item_ids)
# The file manager's reading of a target PIN text from its command line.
vmo_add_fuzzer(dual_pane_pin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pin.cpp ${VMO_SOURCE_ROOT}/dual_pane/DevicePinText.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/pin)
include(${CMAKE_CURRENT_LIST_DIR}/trovana_fuzz.cmake)
