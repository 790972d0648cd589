# Batched compiles. Most of a file's compile time goes to the headers it
# shares with its neighbours (the project's own, the standard library's,
# GoogleTest's), so each library and test program compiles its sources in
# batches: one generated file per batch includes them. The generated files
# name the sources by paths relative to the top of the tree, as CMake's own
# unity build does not, so that a fresh clone in another folder still hits
# the compiler cache. Names private to a source file must therefore be unique
# within its target.
option(KORVEX_BATCHED_COMPILES "Compile each library's and test program's sources in batches" ON)
set(KORVEX_BATCH_SIZE 8 CACHE STRING "Sources per batched compile")

function(korvex_compile_in_batches target)
  if(KORVEX_BATCHED_COMPILES)
    # Sources arrive through target_sources() blocks after the target is made:
    # batch them once the whole tree has been read.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                              CALL korvex_write_batches [[${target}]])")
  endif()
endfunction()

function(korvex_write_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batched)
  set(unbatched)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE
                 OUTPUT_VARIABLE source)
      list(APPEND batched ${source})
    else()
      list(APPEND unbatched ${source})
    endif()
  endforeach()
  list(SORT batched)
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()

  set(batch_files)
  set(content "")
  set(in_batch 0)
  foreach(source IN LISTS batched)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR}
               OUTPUT_VARIABLE relative)
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR count "${count} - 1")
    if(in_batch EQUAL KORVEX_BATCH_SIZE OR count EQUAL 0)
      list(LENGTH batch_files index)
      set(batch_file ${PROJECT_BINARY_DIR}/batches/${target}/batch_${index}.cpp)
      # Rewritten only when its list changes, so reconfiguring rebuilds nothing.
      file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}")
      list(APPEND batch_files ${batch_file})
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()

  # The batched sources leave the target (not marked header-only, which would
  # hold for every target of their folder: a source may belong to several).
  set_property(TARGET ${target} PROPERTY SOURCES ${unbatched} ${batch_files})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# korvex_add_library(name DEPS ...): a static library whose headers are
# included by path from src/ ("pal/pal_string.h"). Sources are added by the
# folder's own target_sources() blocks, one per area, so that each area keeps
# its list next to its files.
function(korvex_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  korvex_warnings(${name})
  korvex_compile_in_batches(${name})
endfunction()

# korvex_unit_test(target): the target is a program that the unit tests run;
# the "unit_tests" target builds them all (the sanitizer build needs no more).
function(korvex_unit_test target)
  set_property(GLOBAL APPEND PROPERTY KORVEX_UNIT_TEST_TARGETS ${target})
endfunction()

# korvex_test_code_options(target): the tests' own code is optimised less than
# the code under test, which keeps -O2. Most of a test file's compile goes to
# GoogleTest's expanded assertions, and the optimiser's share of it halves
# from -O1 to -Og (a batch of 48 configuration test files: 85 CPU s at -O1,
# 43 at -Og) while the tests run as fast: their work is in the libraries.
# Under the sanitizers the tests' own code is compiled without them and
# without line tables: the sanitizers are there to watch the code under test
# (the libraries, linked in instrumented, with the runtime), and instrumenting
# the assertions cost about 40 % of a test file's compile, most of the
# sanitizer build's time; a report still names the test's functions.
function(korvex_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og>)
  if(KORVEX_SANITIZE)
    # The program still runs under the sanitizers' allocator: test code that
    # would replace it asks this definition, not the compiler's own macros.
    target_compile_options(${target} PRIVATE -fno-sanitize=all -g0)
    target_compile_definitions(${target} PRIVATE KORVEX_SANITIZED_PROGRAM=1)
  endif()
endfunction()

# korvex_link_xml_module_beside_programs(): every program of the build
# (the engine, the tools, the test programs) opens the XML module
# (xml_utils/kx_XmlModule.h) from its own directory only, as an installation
# keeps it; the module is linked into each program's directory and built
# with each program. Called once, after every target is defined.
function(korvex_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    korvex_collect_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(korvex_link_xml_module_beside_programs)
  korvex_collect_executables(${PROJECT_SOURCE_DIR} programs)
  set(directories)
  foreach(program IN LISTS programs)
    add_dependencies(${program} korvex_xml_module_links)
    get_target_property(directory ${program} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT directory)
      get_target_property(directory ${program} BINARY_DIR)
    endif()
    list(APPEND directories ${directory})
  endforeach()
  list(REMOVE_DUPLICATES directories)
  set(commands)
  foreach(directory IN LISTS directories)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:korvex-xml.so>
              ${directory}/korvex-xml.so)
  endforeach()
  # Links only: run on every build, they cost nothing.
  add_custom_target(korvex_xml_module_links ALL ${commands} DEPENDS korvex-xml.so VERBATIM)
endfunction()

# korvex_add_test(name DEPS ... [ENVIRONMENT VAR=value ...]): one GoogleTest
# program per library folder; its sources come from target_sources() blocks
# like the libraries'. Tests find their fixtures through the KORVEX_TEST_DATA
# environment variable, and programs the build made through the ENVIRONMENT
# given here (never through compiled-in paths, which would differ per clone).
#
# Each program is one test: starting a test program costs about a tenth of a
# CPU-second (a second under the sanitizers, in the dynamic loader), more than
# its cases' own work, so a test per case made the test phase over twenty
# times dearer. GoogleTest's output names any failing case. Configure with
# KORVEX_TEST_EACH_CASE=ON for a ctest test per case (release builds only).
option(KORVEX_TEST_EACH_CASE "Make each GoogleTest case a ctest test of its own" OFF)
function(korvex_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} korvex_test_support
                        GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  korvex_warnings(${name})
  korvex_test_code_options(${name})
  korvex_compile_in_batches(${name})
  korvex_unit_test(${name})
  set(test_data "KORVEX_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(KORVEX_TEST_EACH_CASE AND NOT KORVEX_SANITIZE)
    # gtest_discover_tests keeps only the first item of a property's list, so
    # the further variables go in as modifications (one per program today).
    set(properties ENVIRONMENT "${test_data}" LABELS unit)
    if(ARG_ENVIRONMENT)
      list(TRANSFORM ARG_ENVIRONMENT REPLACE "^([^=]+)=" "\\1=set:" OUTPUT_VARIABLE modifications)
      list(APPEND properties ENVIRONMENT_MODIFICATION "${modifications}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      PROPERTIES ${properties})
  else()
    set(environment ${test_data} ${ARG_ENVIRONMENT})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS unit)
  endif()
endfunction()
