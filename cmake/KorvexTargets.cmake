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

# korvex_add_test(name DEPS ...): one GoogleTest program per library folder;
# its sources come from target_sources() blocks like the libraries'. Tests find
# their fixtures through the KORVEX_TEST_DATA environment variable.
function(korvex_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} korvex_test_support
                        GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  korvex_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "KORVEX_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
               LABELS unit)
endfunction()
