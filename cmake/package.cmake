# CPack: a Debian package of the install (build/talo_<version>_amd64.deb, `make package`) on
# Linux, a zip of it on Windows (`make package-windows`). The version is the project's.
set(CPACK_PACKAGE_NAME talo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Talo")
set(CPACK_PACKAGE_CONTACT "Talo maintainers <maintainers@users.noreply.c-seed-51ab0a09.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description, one paragraph in lines of less than 80 characters, as a Debian
# Description field wants it (CPack puts the summary above it and indents each line).
set(CPACK_PACKAGE_DESCRIPTION [=[
talo-host seals a package of two engine builds with a fresh RSA-2048 key and
runs a session from it. Engine A draws a combat scene of 128 x 128 pixels
every 16 ms; after the first action engine B is brought up beside it as a
hot standby, caught up from A's state and the journal of events, and takes
over at one sequence number, without a visible gap and without a lost or
repeated action. A stays in step as a fallback until it is retired. Every
engine is verified against the signed manifest before it starts. talo-trace
runs the same session and writes its trace in the Trace Event Format.
The manual pages and the programs' texts are in French.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Debug information stays in the build tree; the packaged programs are stripped.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A tool for people who build engines and seal them (the README's "Seal your own engines"):
  # nothing in it is a game to play, which is what the section games is for.
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # Unspecified is every install rule without a component; debian holds what only the Debian
  # package carries (cmake/debian.cmake).
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
  # Before removal, the files that sealing the installed folder in place wrote.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The window's texts: DejaVu Sans, and DejaVu Serif Condensed for the title.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-dejavu-extra")
  # dpkg-shlibdeps (package dpkg-dev) reads the libraries the programs link to; without it the
  # list is the one it finds on Debian 12.
  find_program(TALO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TALO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libssl3 (>= 3.0.0), libstdc++6 (>= 12), libx11-6, libxext6, libxft2 (>> 2.1.1), libxrender1")
  endif()
endif()

include(CPack)
