# Outside libraries, all from the distribution's packages (scripts/test
# installs them).

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost REQUIRED)
find_package(XercesC REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HWLOC REQUIRED IMPORTED_TARGET hwloc)
pkg_check_modules(ACL REQUIRED IMPORTED_TARGET libacl)

if(KORVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(OpenSSL REQUIRED)
  include(GoogleTest)
endif()
