talo_bench(authority_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/authority_bench.cc LIBS talo_authority)
