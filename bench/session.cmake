# Session timings outside the summary: tick lateness, where the cutover falls in its tick, the
# cold restart's picture gap, and B's launch step by step beside the fork start of before. Run by bench/run_bench with a sealed package.
add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/session_bench.cc ${CMAKE_CURRENT_LIST_DIR}/launch_breakdown.cc
  ${CMAKE_CURRENT_LIST_DIR}/fork_start.cc)
target_link_libraries(session_bench PRIVATE talo_supervisor)
set_target_properties(session_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(session_bench talo_engine_a talo_engine_b)
talo_test(tick_lateness_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tick_lateness_test.cc)

# What bench/run_bench puts around the real host: the host's own and its engines' resource use
# at its exit (preloaded), and the close request that ends a window session.
add_library(talo_bench_rusage MODULE ${CMAKE_CURRENT_LIST_DIR}/rusage_preload.cc)
set_target_properties(talo_bench_rusage PROPERTIES PREFIX "" OUTPUT_NAME rusage_preload
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(close_window ${CMAKE_CURRENT_LIST_DIR}/close_window.cc)
target_link_libraries(close_window PRIVATE talo_x11_test_support)
set_target_properties(close_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(session_bench talo_bench_rusage close_window)
