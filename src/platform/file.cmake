# Package files: metadata without following links, reading, whole-file writing.
target_sources(talo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_${TALO_PLATFORM_SUFFIX}.cc)
