# What `cmake --install` puts where. On Linux, the usual layout under the prefix: the host in
# bin/, the unsealed engine package in lib/talo/package/{A,B}/ (programs that only the host
# starts, never on the PATH), the texts in share/doc/talo/ and the manual page in
# share/man/man1/. On Windows, one folder: talo-host.exe beside package\ and the texts.
include(GNUInstallDirs)

if(WIN32)
  set(TALO_INSTALL_BINDIR .)
  set(TALO_INSTALL_PACKAGEDIR package)
  set(TALO_INSTALL_DOCDIR .)
else()
  set(TALO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TALO_INSTALL_PACKAGEDIR lib/talo/package)
  set(TALO_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/talo)
endif()

install(TARGETS talo-host talo-trace RUNTIME DESTINATION ${TALO_INSTALL_BINDIR})
# The engines as the build leaves them in package/A and package/B, under the same name.
install(TARGETS talo_engine_a RUNTIME DESTINATION ${TALO_INSTALL_PACKAGEDIR}/A)
install(TARGETS talo_engine_b RUNTIME DESTINATION ${TALO_INSTALL_PACKAGEDIR}/B)

install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${TALO_INSTALL_DOCDIR})
# The README shows this picture by its path relative to itself.
install(FILES docs/window.png DESTINATION ${TALO_INSTALL_DOCDIR}/docs)

# The manual page, in French like the program's texts, with the project's version in it;
# compressed as man-db expects.
if(NOT WIN32)
  configure_file(docs/talo-host.1.in ${CMAKE_BINARY_DIR}/man/talo-host.1 @ONLY)
  find_program(TALO_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/talo-host.1.gz
    COMMAND ${TALO_GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/man/talo-host.1
    DEPENDS ${CMAKE_BINARY_DIR}/man/talo-host.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(talo_man_page ALL DEPENDS ${CMAKE_BINARY_DIR}/man/talo-host.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/talo-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# An install into a temporary prefix, then a sealed copy of the installed package and one
# session from the installed host.
if(BUILD_TESTING AND NOT WIN32)
  add_test(NAME install_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_test PROPERTIES TIMEOUT 120)
endif()
