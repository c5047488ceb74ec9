talo_bench(engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cc LIBS talo_engine_core talo_platform talo_window)
target_compile_definitions(engine_bench PRIVATE TALO_ENGINE_A="$<TARGET_FILE:talo_engine_a>")
add_dependencies(engine_bench talo_engine_a)
