# What `cmake --install` puts where. On Linux, the usual layout under the prefix: the host in
# bin/, the unsealed engine package in lib/talo/package/{A,B}/ (programs that only the host
# starts, never on the PATH), the texts in share/doc/talo/ and the manual pages in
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

# The manual pages, in French like the programs' texts, with the project's version in them;
# compressed as man-db expects. On Linux, the Debian metadata too (cmake/debian.cmake).
if(NOT WIN32)
  find_program(TALO_GZIP gzip REQUIRED)
  # talo_gzip_file(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian wants its documentation,
  # gzip -9 without name or time stamp, so that the same source gives the same bytes.
  function(talo_gzip_file source output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${TALO_GZIP} -9 -n -c ${source} > ${output}
      DEPENDS ${source}
      COMMENT "Compressing ${source}")
  endfunction()
  set(TALO_MAN_PAGES)
  foreach(program IN ITEMS talo-host talo-trace)
    configure_file(docs/${program}.1.in ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
    talo_gzip_file(${CMAKE_BINARY_DIR}/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    list(APPEND TALO_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  endforeach()
  add_custom_target(talo_man_pages ALL DEPENDS ${TALO_MAN_PAGES})
  install(FILES ${TALO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()

# An install into a temporary prefix, then a sealed copy of the installed package and one
# session from the installed host.
if(BUILD_TESTING AND NOT WIN32)
  add_test(NAME install_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_test PROPERTIES TIMEOUT 120)
endif()
