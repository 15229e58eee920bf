# Timer expiry lateness and the cost of one Arm at several heap sizes.
add_executable(common_timers_bench ${CMAKE_CURRENT_LIST_DIR}/timers_bench.cpp)
target_link_libraries(common_timers_bench PRIVATE common)
