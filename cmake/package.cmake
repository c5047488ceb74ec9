# CPack: a Debian package of the install (build/talo_<version>_amd64.deb, `make package`) on
# Linux, a zip of it on Windows (`make package-windows`). The version is the project's.
set(CPACK_PACKAGE_NAME talo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Talo")
set(CPACK_PACKAGE_CONTACT "Talo maintainers <maintainers@users.noreply.c-seed-51ab0a09.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "talo-host seals a package of two engine builds with a fresh RSA-2048 key and runs a session \
from it: engine A draws the scene, engine B is brought up beside it as a hot standby, caught \
up from A's state and the journal of events, and takes over at one sequence number without \
a visible gap or a lost action.")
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
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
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
