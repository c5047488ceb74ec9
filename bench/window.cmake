# What bench/run_bench puts beside the window sessions on their X server: the reference client
# whose completions the window's are compared with, and the clicks that time click to picture.
add_executable(screen_reference ${CMAKE_CURRENT_LIST_DIR}/screen_reference.cc)
target_link_libraries(screen_reference PRIVATE talo_x11_reference_client)
add_executable(click_window ${CMAKE_CURRENT_LIST_DIR}/click_window.cc)
target_link_libraries(click_window PRIVATE talo_x11_test_support)
set_target_properties(screen_reference click_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(session_bench screen_reference click_window)
