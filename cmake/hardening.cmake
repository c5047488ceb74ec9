# The hardening that Debian's dpkg-buildflags gives its packages, for the native Linux build
# that the Debian package is made from (TALO_HARDENING, on in the default preset): fortified
# libc calls, stack protector, a read-only GOT bound at start-up, position-independent
# executables. Off in the sanitizer, fuzz and Windows builds: the sanitizers replace the libc
# calls that fortification checks, and mingw-w64 has neither ELF's RELRO nor its BIND_NOW.
option(TALO_HARDENING "Build with Debian's hardening flags (fortify, stack protector, RELRO, BIND_NOW, PIE)" OFF)

if(TALO_HARDENING)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "TALO_HARDENING is for the native Linux build")
  endif()
  # glibc fortifies its calls only in optimised code and warns otherwise, and the warnings are
  # errors: the other build types go without. -U first, so that a compiler which defines a
  # level of its own does not clash.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # -fPIE to compile and -pie to link, whatever the compiler's default.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
