# The session window: on Windows the Win32 user, GDI and DWM interfaces; elsewhere X11, with
# Xlib for the window and its events and Xft through fontconfig for the texts.
if(WIN32)
  add_library(talo_platform_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_win32.cc)
  target_link_libraries(talo_platform_window PUBLIC talo_platform PRIVATE user32 gdi32 dwmapi)
  return()
endif()

find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TALO_XFT REQUIRED IMPORTED_TARGET xft fontconfig)

add_library(talo_platform_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_x11.cc ${CMAKE_CURRENT_LIST_DIR}/text_fit.cc)
target_link_libraries(talo_platform_window PUBLIC talo_platform PRIVATE X11::X11 PkgConfig::TALO_XFT)

# Runs the window on an Xvfb of its own; leaves a screenshot in the build directory.
find_package(ZLIB REQUIRED)
talo_test(window_x11_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_x11_test.cc ${CMAKE_CURRENT_LIST_DIR}/text_fit_test.cc
  LIBS talo_window talo_platform_window talo_engine_core X11::X11 ZLIB::ZLIB)
target_compile_definitions(window_x11_test PRIVATE TALO_WINDOW_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/window.png")
