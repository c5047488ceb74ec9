# Cross-build for Windows x86-64 with Debian's mingw-w64 g++, posix thread model (std::thread
# and std::mutex need it). Everything is linked statically: the programs need no runtime DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs need Windows 10 (1607 and later: they call its functions), and say so in their
# headers as the system's own programs do, instead of the linker's default 5.2.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -Wl,--major-subsystem-version,10,--minor-subsystem-version,0,--major-os-version,10,--minor-os-version,0")

# Tests and test discovery run the Windows programs under Wine; its prefix and settings come
# from the environment (scripts/test-windows).
find_program(TALO_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TALO_WINE})
