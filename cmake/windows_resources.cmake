# Windows resources linked into each program: an application manifest (Windows 10 and later,
# long paths; for the host and talo-trace, which runs its sessions, per-monitor DPI awareness),
# a version resource with the project's version, and for those two the icon.
enable_language(RC)
set(TALO_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

# talo_windows_resources(TARGET NAME DESCRIPTION MANIFEST [ICON]): NAME is the file's name
# without .exe, MANIFEST one of cmake/windows/*.manifest.
function(talo_windows_resources target name description manifest)
  set(dir ${CMAKE_BINARY_DIR}/resources/${target})
  set(TALO_RC_NAME ${name})
  set(TALO_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/${manifest} ${dir}/${name}.manifest @ONLY)
  set(TALO_RC_MANIFEST ${dir}/${name}.manifest)
  set(TALO_RC_ICON "")
  if(ARGC GREATER 4)
    set(TALO_RC_ICON "1 ICON \"${PROJECT_SOURCE_DIR}/cmake/windows/${ARGV4}\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/resources.rc.in ${dir}/resources.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/resources.rc)
endfunction()
