# The logger thread's time per line with stream collectors beside the file: what the
# syslog tests leave to a measurement.
add_executable(syslog_bench ${CMAKE_CURRENT_LIST_DIR}/syslog_bench.cpp)
target_link_libraries(syslog_bench PRIVATE common ws2_32)
