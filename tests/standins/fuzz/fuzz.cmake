# The stand-in device shell folder's checks of outside bytes: item ids handed in by the
# shell, device names and typed paths.
vmo_add_fuzzer(deviceshell_items
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_items.cpp
          ${VMO_SOURCE_ROOT}/standins/deviceshell/ItemIds.cpp
          ${VMO_SOURCE_ROOT}/standins/deviceshell/LocalNames.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds)
