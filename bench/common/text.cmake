# Text conversion against the platform's conversions.
add_executable(common_text_bench ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp)
target_link_libraries(common_text_bench PRIVATE common)
