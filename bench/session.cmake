# Session timings outside the summary: tick lateness, where the cutover falls in its tick, the
# cold restart's picture gap, and B's launch step by step beside the fork start of before. Run by bench/run_bench with a sealed package.
add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/session_bench.cc ${CMAKE_CURRENT_LIST_DIR}/launch_breakdown.cc
  ${CMAKE_CURRENT_LIST_DIR}/fork_start.cc)
target_link_libraries(session_bench PRIVATE talo_supervisor)
set_target_properties(session_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(session_bench talo_engine_a talo_engine_b)
# The engines as they were built before, in a package of their own, the launch rows' anchor:
# libstdc++ and libgcc shared, stripped of their debug information only (the symbol table kept).
foreach(letter IN ITEMS A B)
  string(TOLOWER ${letter} suffix)
  set(target talo_engine_shared_runtime_${suffix})
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/talo-engine/main.cc)
  target_compile_definitions(${target} PRIVATE TALO_BUILD_LETTER="${letter}")
  target_link_libraries(${target} PRIVATE talo_engine_core talo_platform)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME talo-engine
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/package-shared-runtime/${letter})
  talo_strip_into_debug_file(${target} ${CMAKE_BINARY_DIR}/bench/debug-shared-runtime/${letter} STRIP --strip-debug)
  add_dependencies(session_bench ${target})
endforeach()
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

# The ways of waiting for the tick side by side, and the host's hand-offs alone (the floor of its
# CPU per frame).
add_executable(tick_bench ${CMAKE_CURRENT_LIST_DIR}/tick_bench.cc)
target_link_libraries(tick_bench PRIVATE talo_platform)
set_target_properties(tick_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
