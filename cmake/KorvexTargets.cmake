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
endfunction()

# korvex_unit_test(target): the target is a program that the unit tests run;
# the "unit_tests" target builds them all (the sanitizer build needs no more).
function(korvex_unit_test target)
  set_property(GLOBAL APPEND PROPERTY KORVEX_UNIT_TEST_TARGETS ${target})
endfunction()

# korvex_add_test(name DEPS ...): one GoogleTest program per library folder;
# its sources come from target_sources() blocks like the libraries'. Tests find
# their fixtures through the KORVEX_TEST_DATA environment variable.
#
# Each test case is a test of its own, except under the sanitizers: a
# sanitized program spends about a second in the dynamic loader before main,
# which per case would cost more than all the cases together, so there each
# program is one test.
function(korvex_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} korvex_test_support
                        GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  korvex_warnings(${name})
  korvex_unit_test(${name})
  set(environment "KORVEX_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(KORVEX_SANITIZE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS unit)
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "${environment}" LABELS unit)
  endif()
endfunction()
