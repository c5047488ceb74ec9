# Package digest, sealing and the key read and signature check, each beside OpenSSL doing the same work.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
talo_bench(package_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_bench.cc LIBS talo_package talo_crypto OpenSSL::Crypto)
target_compile_definitions(package_bench PRIVATE TALO_BENCH_SCRATCH_DIR="${CMAKE_BINARY_DIR}/bench/package-scratch")
