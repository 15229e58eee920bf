# The logger: the caller's cost of one print, and the file output's line rate per
# encoding against a plain WriteFile loop of the same bytes.
add_executable(logger_bench ${CMAKE_CURRENT_LIST_DIR}/logger_bench.cpp)
target_link_libraries(logger_bench PRIVATE common)
