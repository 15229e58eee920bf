# Item id lists come from the device's shell folder: measure any bytes within their bounds.
vmo_add_fuzzer(dual_pane_item_ids_fuzz
  SOURCES ${VMO_SOURCE_ROOT}/tests/dual_pane/fuzz/item_ids_fuzz.cpp
          ${VMO_SOURCE_ROOT}/dual_pane/ItemIdBytes.cpp
  SEEDS ${VMO_SOURCE_ROOT}/tests/dual_pane/fuzz/seeds)

# The file manager's reading of a target PIN text from its command line.
vmo_add_fuzzer(dual_pane_pin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pin.cpp ${VMO_SOURCE_ROOT}/dual_pane/DevicePinText.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds)
include(${CMAKE_CURRENT_LIST_DIR}/trovana_fuzz.cmake)
