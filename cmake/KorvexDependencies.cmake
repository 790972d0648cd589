# Outside libraries, all from the distribution's packages (scripts/test
# installs them).

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost REQUIRED)
find_package(XercesC REQUIRED)
find_package(CURL REQUIRED)
# libcurl is loaded when first used (platform/curl_library.h), not linked:
# the programs take its headers only.
add_library(korvex_curl_headers INTERFACE)
target_include_directories(korvex_curl_headers INTERFACE ${CURL_INCLUDE_DIRS})
find_package(PkgConfig REQUIRED)
pkg_check_modules(HWLOC REQUIRED IMPORTED_TARGET hwloc)
pkg_check_modules(ACL REQUIRED IMPORTED_TARGET libacl)

if(KORVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(OpenSSL REQUIRED)
  include(GoogleTest)
endif()
