# Package digest and sealing, each beside the openssl command-line tool doing the same work.
talo_bench(package_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_bench.cc LIBS talo_package)
target_compile_definitions(package_bench PRIVATE TALO_BENCH_SCRATCH_DIR="${CMAKE_BINARY_DIR}/bench/package-scratch")
