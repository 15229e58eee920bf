# The stand-in device shell folder's checks of outside bytes: item ids handed in by the
# shell, device names and typed paths.
vmo_add_fuzzer(deviceshell_items
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_items.cpp
          ${VMO_SOURCE_ROOT}/standins/deviceshell/ItemIds.cpp
          ${VMO_SOURCE_ROOT}/standins/deviceshell/LocalNames.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds)

# The PC shell's id-list blocks that a drop or a paste hands over.
vmo_add_fuzzer(deviceshell_shell_ids
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_shell_ids.cpp
          ${VMO_SOURCE_ROOT}/standins/deviceshell/ShellIdList.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds_shell_ids)
