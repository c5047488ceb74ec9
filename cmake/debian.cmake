# What Debian's policy asks of the package beside the programs (packaging/debian/): the
# machine-readable copyright file and the changelog in the documentation folder, the latter
# compressed; the maintainer script and the lintian overrides go in with CPack
# (cmake/package.cmake). The changelog's newest entry must be this version.
set(TALO_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

file(STRINGS ${TALO_DEBIAN_DIR}/changelog TALO_DEBIAN_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TALO_DEBIAN_CHANGELOG_TOP MATCHES "^talo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${TALO_DEBIAN_CHANGELOG_TOP}\": "
    "its newest entry must be version ${PROJECT_VERSION}")
endif()

talo_gzip_file(${TALO_DEBIAN_DIR}/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_target(talo_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${TALO_DEBIAN_DIR}/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${TALO_INSTALL_DOCDIR})
# For lintian only, so in the Debian package only: CPack installs this component as well.
install(FILES ${TALO_DEBIAN_DIR}/talo.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME talo
  COMPONENT debian EXCLUDE_FROM_ALL)

# The package built, checked by lintian, installed, sealed in place, run and purged. Only in the
# hardened build, which is the package's (the default preset).
if(BUILD_TESTING AND TALO_HARDENING)
  add_test(NAME package_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_test PROPERTIES TIMEOUT 300)
endif()
