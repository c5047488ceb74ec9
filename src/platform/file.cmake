# Package files: metadata without following links, reading, whole-file writing.
target_sources(talo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_posix.cc)
