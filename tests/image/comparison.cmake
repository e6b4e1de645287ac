# The comparisons of the shipped image under CPU emulation with the host build's driver
# (image_matches_host_test.cpp, image_fault_sweep_test.cpp, image_power_cut_test.cpp), built in
# the release tree of the user tools: optimised and without sanitizers, both drivers run at the
# speed a user's hooksim has. The sanitized tree's ctest runs the program (tests/CMakeLists.txt).
add_executable(image_comparison_test ${CMAKE_SOURCE_DIR}/tests/image/image_matches_host_test.cpp
               ${CMAKE_SOURCE_DIR}/tests/image/image_fault_sweep_test.cpp ${CMAKE_SOURCE_DIR}/tests/image/image_power_cut_test.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(image_comparison_test PRIVATE platform_sim GTest::gtest)
target_include_directories(image_comparison_test PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(image_comparison_test PRIVATE PROJECT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           PROJECT_BUILD_ROOT="${CMAKE_BINARY_DIR}/.." HOOKSIM_PATH="$<TARGET_FILE:hooksim>")
target_precompile_headers(image_comparison_test PRIVATE ${SIM_PRECOMPILED_HEADERS} <gtest/gtest.h>)
add_dependencies(image_comparison_test hooksim)
set_target_properties(image_comparison_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
