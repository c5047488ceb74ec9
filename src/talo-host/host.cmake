# talo-host: the command line as a library of its own, and the program.
add_library(talo_host_cli STATIC ${CMAKE_CURRENT_LIST_DIR}/command_line.cc)
target_include_directories(talo_host_cli PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(talo_host_cli PUBLIC talo_base)

add_executable(talo-host ${CMAKE_CURRENT_LIST_DIR}/main.cc ${CMAKE_CURRENT_LIST_DIR}/session_mode.cc)
target_link_libraries(talo-host PRIVATE talo_host_cli talo_package talo_platform)

talo_test(host_cli_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cc ${CMAKE_CURRENT_LIST_DIR}/host_process_test.cc
  LIBS talo_host_cli talo_package talo_crypto)
add_dependencies(host_cli_test talo-host)
target_compile_definitions(host_cli_test PRIVATE
  TALO_HOST_PROGRAM="$<TARGET_FILE:talo-host>"
  TALO_PACKAGE_DIR="${TALO_PACKAGE_DIR}"
  TALO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/src/talo-session/package/testdata"
  TALO_SCRATCH_DIR="${CMAKE_CURRENT_BINARY_DIR}/scratch")
