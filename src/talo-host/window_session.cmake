# A real session in the window: talo-host (or talo-trace) --window on an Xvfb of the test's own (X11 only).
talo_test(window_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_session_test.cc
  LIBS talo_x11_test_support talo_engine_core)
add_dependencies(window_session_test talo-host talo-trace talo_engine_a talo_engine_b fixture_engine)
target_compile_definitions(window_session_test PRIVATE
  TALO_HOST_PROGRAM="$<TARGET_FILE:talo-host>"
  TALO_TRACE_PROGRAM="$<TARGET_FILE:talo-trace>"
  TALO_PACKAGE_DIR="${TALO_PACKAGE_DIR}"
  TALO_FIXTURE_ENGINE="$<TARGET_FILE:fixture_engine>"
  TALO_SCRATCH_DIR="${CMAKE_CURRENT_BINARY_DIR}/scratch"
  TALO_WINDOW_SESSION_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/window_session.png")
