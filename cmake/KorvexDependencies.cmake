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

# The JavaScript engine that runs proxy auto-configuration scripts, built
# from the source Debian's duktape-dev ships so that it can stop a script
# that runs too long: the packaged library has no execution limit. The
# configuration is the distribution's with that limit added.
set(KORVEX_DUKTAPE_SOURCE_DIR /usr/share/duktape CACHE PATH "Folder of duktape.c and duk_config.h")
if(NOT EXISTS ${KORVEX_DUKTAPE_SOURCE_DIR}/duktape.c)
  message(FATAL_ERROR "duktape.c not found in ${KORVEX_DUKTAPE_SOURCE_DIR}: install duktape-dev")
endif()
set(korvex_duktape_dir ${CMAKE_BINARY_DIR}/duktape)
configure_file(${KORVEX_DUKTAPE_SOURCE_DIR}/duktape.c ${korvex_duktape_dir}/duktape.c COPYONLY)
configure_file(${KORVEX_DUKTAPE_SOURCE_DIR}/duktape.h ${korvex_duktape_dir}/duktape.h COPYONLY)
file(READ ${KORVEX_DUKTAPE_SOURCE_DIR}/duk_config.h korvex_duk_config)
string(REPLACE "/* __OVERRIDE_DEFINES__ */"
       "#define DUK_USE_INTERRUPT_COUNTER\n#if defined(__cplusplus)\nextern \"C\"\n#endif\nint korvex_script_time_is_up(void *udata);\n#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) korvex_script_time_is_up(udata)"
       korvex_duk_config "${korvex_duk_config}")
if(NOT korvex_duk_config MATCHES "korvex_script_time_is_up")
  message(FATAL_ERROR "${KORVEX_DUKTAPE_SOURCE_DIR}/duk_config.h has no place for overrides")
endif()
file(CONFIGURE OUTPUT ${korvex_duktape_dir}/duk_config.h CONTENT "${korvex_duk_config}" @ONLY)
add_library(korvex_duktape STATIC ${korvex_duktape_dir}/duktape.c)
target_include_directories(korvex_duktape PUBLIC ${korvex_duktape_dir})
set_target_properties(korvex_duktape PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_compile_options(korvex_duktape PRIVATE -w)
target_link_libraries(korvex_duktape PRIVATE m)
