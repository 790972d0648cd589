# Compiler settings shared by every target of the project.

# The compiler cache is keyed on paths relative to the top of the tree, and
# debug information and __FILE__ carry those relative paths too, so that a
# fresh clone in another folder (as CI makes) reuses what an earlier clone
# compiled.
find_program(KORVEX_CCACHE ccache)
if(KORVEX_CCACHE)
  set(korvex_ccache_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true ${KORVEX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${korvex_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${korvex_ccache_launcher})
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# Links with lld where it is installed (scripts/install-deps installs it):
# every test program links the big static libraries, and lld does it in about
# half the CPU time of the default linker. KORVEX_LINKER=default keeps the
# compiler's own.
set(KORVEX_LINKER lld CACHE STRING "The linker passed to -fuse-ld= where it works (default: the compiler's own)")
if(NOT KORVEX_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${KORVEX_LINKER} KORVEX_LINKER_WORKS_${KORVEX_LINKER})
  if(KORVEX_LINKER_WORKS_${KORVEX_LINKER})
    add_link_options(-fuse-ld=${KORVEX_LINKER})
  endif()
endif()
# The libFuzzer targets need clang 15 or later (Debian: clang-16 and
# libclang-rt-16-dev; scripts/fuzz configures such a build). Coverage and the
# sanitizers go on every target, so that a fuzzer sees all the code its
# input drives.
option(KORVEX_FUZZ "Build the libFuzzer targets (needs clang 15 or later)" OFF)
if(KORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    message(FATAL_ERROR "KORVEX_FUZZ needs clang 15 or later (CC=clang-16 CXX=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KORVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # The runtime goes into programs only, and programs export its entry points
  # to the modules they load, as clang's fuzz build links: the modules are
  # then linked here by the rules that build must pass, and a change that
  # breaks them fails this build too.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-static-libasan -static-libubsan)
    string(APPEND CMAKE_EXE_LINKER_FLAGS
           " -Wl,--export-dynamic-symbol=__asan*,--export-dynamic-symbol=__ubsan*"
           " -Wl,--export-dynamic-symbol=__sanitizer*,--export-dynamic-symbol=__lsan*")
  endif()
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" korvex_build_type)

# Warnings are errors on our own code only; third-party headers come in as
# system includes and stay quiet. The fuzz build's clang warns of things the
# project's compiler does not: there they are shown, not fatal.
function(korvex_warnings target)
  if(KORVEX_FUZZ)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
  # g++ 12 at -O3 (CMake's own Release flags, given on the command line) sees
  # overlapping copies inside libstdc++'s own string concatenation ("text" +
  # std::string) that cannot happen (GCC bug 105329); the diagnostic is
  # unusable there. Other builds keep it, and their compiler cache.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${korvex_build_type}}" MATCHES "-O3")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
