# Loopback TCP sockets (the authority's connection), and the local socket a session is
# controlled by.
target_sources(talo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/socket_${TALO_PLATFORM_SUFFIX}.cc
  ${CMAKE_CURRENT_LIST_DIR}/local_socket_${TALO_PLATFORM_SUFFIX}.cc)
if(WIN32)
  target_link_libraries(talo_platform PUBLIC ws2_32)
endif()

if(BUILD_TESTING)
  talo_test(socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test.cc LIBS talo_platform)
endif()
