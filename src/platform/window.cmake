# The session window: on Windows the Win32 user, GDI and DWM interfaces; elsewhere X11, with
# Xlib for the window and its events, Xft through fontconfig for the texts, XRender to scale
# the picture and Xext's MIT-SHM to send it through shared memory.
if(WIN32)
  add_library(talo_platform_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_win32.cc)
  target_link_libraries(talo_platform_window PUBLIC talo_platform PRIVATE user32 gdi32 dwmapi)
  if(BUILD_TESTING)
    # Runs the window on the display Wine draws on, and sends it what the system would.
    talo_test(window_win32_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_win32_test.cc
      LIBS talo_window talo_platform_window user32)
  endif()
  return()
endif()

find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TALO_XFT REQUIRED IMPORTED_TARGET xft xrender xext fontconfig)

add_library(talo_platform_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_x11.cc ${CMAKE_CURRENT_LIST_DIR}/text_fit.cc)
target_link_libraries(talo_platform_window PUBLIC talo_platform PRIVATE X11::X11 PkgConfig::TALO_XFT)

if(BUILD_TESTING)
  # For the window's tests and the host's: an Xvfb of the test's own, screenshots, X events.
  pkg_check_modules(TALO_PNG REQUIRED IMPORTED_TARGET libpng)
  add_library(talo_x11_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/x11_test_support.cc)
  target_link_libraries(talo_x11_test_support PUBLIC talo_platform_testing X11::X11 PRIVATE PkgConfig::TALO_PNG)
  # For the benchmark: a trivial client beside the window, showing pictures through MIT-SHM.
  add_library(talo_x11_reference_client STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/x11_reference_client.cc)
  target_link_libraries(talo_x11_reference_client PUBLIC talo_base PRIVATE X11::X11 X11::Xext)

  # Runs the window on an Xvfb of its own; leaves a screenshot in the build directory.
  talo_test(window_x11_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_x11_test.cc ${CMAKE_CURRENT_LIST_DIR}/text_fit_test.cc
    LIBS talo_window talo_platform_window talo_engine_core talo_x11_test_support)
  target_compile_definitions(window_x11_test PRIVATE TALO_WINDOW_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/window.png")
endif()
