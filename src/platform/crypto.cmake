# SHA-256 and RSA: over OpenSSL 3 libcrypto (EVP interfaces) on Linux, over CNG on Windows.
if(WIN32)
  add_library(talo_crypto STATIC ${CMAKE_CURRENT_LIST_DIR}/crypto_win32.cc)
  target_link_libraries(talo_crypto PUBLIC talo_platform PRIVATE bcrypt ntdll)
else()
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  add_library(talo_crypto STATIC ${CMAKE_CURRENT_LIST_DIR}/crypto_posix.cc)
  target_link_libraries(talo_crypto PUBLIC talo_platform PRIVATE OpenSSL::Crypto)
endif()

if(BUILD_TESTING)
  talo_test(crypto_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cc LIBS talo_crypto)
endif()
