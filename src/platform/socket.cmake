# Loopback TCP sockets (the authority's connection).
target_sources(talo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/socket_posix.cc)

talo_test(socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test.cc LIBS talo_platform)
