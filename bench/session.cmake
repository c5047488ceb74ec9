# Session timings outside the summary: tick lateness, where the cutover falls in its tick, and the
# cold restart's picture gap. Run by bench/run_bench with a sealed package.
add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/session_bench.cc)
target_link_libraries(session_bench PRIVATE talo_supervisor)
set_target_properties(session_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(session_bench talo_engine_a talo_engine_b)
