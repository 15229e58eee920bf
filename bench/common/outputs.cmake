# The logger's caller cost with syslog (UDP) and the event log enabled beside the file
# alone.
add_executable(outputs_bench ${CMAKE_CURRENT_LIST_DIR}/outputs_bench.cpp)
target_link_libraries(outputs_bench PRIVATE common ws2_32)
