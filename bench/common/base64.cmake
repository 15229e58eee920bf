# Base64 against the platform's CryptBinaryToStringA / CryptStringToBinaryA.
add_executable(common_base64_bench ${CMAKE_CURRENT_LIST_DIR}/base64_bench.cpp)
target_link_libraries(common_base64_bench PRIVATE common crypt32)
