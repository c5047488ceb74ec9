# Package files: metadata without following links, reading, whole-file writing, and the engine
# executable pinned for its launch.
target_sources(talo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_${TALO_PLATFORM_SUFFIX}.cc
  ${CMAKE_CURRENT_LIST_DIR}/pinned_executable_${TALO_PLATFORM_SUFFIX}.cc)
if(NOT WIN32)
  target_sources(talo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/descriptor_posix.cc)
endif()
