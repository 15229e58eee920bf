# The logger's event-log, console and syslog outputs (syslog against receivers on
# 127.0.0.1 only).
vmo_add_gtest(common_outputs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/outputs_eventlog_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/outputs_syslog_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/outputs_console_test.cpp
  LIBS common ws2_32
  TIMEOUT 2400)
