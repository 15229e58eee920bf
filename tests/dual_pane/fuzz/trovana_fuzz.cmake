# The file manager's command line: any bytes split and parsed.
vmo_add_fuzzer(trovana_command_line_fuzz
  SOURCES ${VMO_SOURCE_ROOT}/tests/dual_pane/fuzz/command_line_fuzz.cpp
          ${VMO_SOURCE_ROOT}/dual_pane/app/CommandLine.cpp
  SEEDS ${VMO_SOURCE_ROOT}/tests/dual_pane/fuzz/command_line_seeds)
