# The session window on X11: Xlib for the window and its events, Xft through fontconfig for
# the texts.
find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TALO_XFT REQUIRED IMPORTED_TARGET xft fontconfig)

add_library(talo_platform_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window_x11.cc ${CMAKE_CURRENT_LIST_DIR}/text_fit.cc)
target_link_libraries(talo_platform_window PUBLIC talo_platform PRIVATE X11::X11 PkgConfig::TALO_XFT)
