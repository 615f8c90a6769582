# add_test_suite(<name> LABEL <deliverable> SOURCES <files...> LIBRARIES <libs...>)
# Builds one GoogleTest binary and registers its tests under the deliverable's label, so that
# `ctest -L <deliverable>` runs them.
function(add_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  project_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} test-support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# add_test_suites_in(<dir> PREFIX <prefix> LABEL <deliverable> LIBRARIES <libs...>)
# One test binary per `tests/` folder below <dir>: <prefix>-<area>-tests, so that each area's
# tests build and link on their own.
function(add_test_suites_in dir)
  cmake_parse_arguments(ARG "" "PREFIX;LABEL" "LIBRARIES" ${ARGN})
  file(GLOB_RECURSE test_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  list(APPEND test_dirs "${dir}")
  foreach(candidate IN LISTS test_dirs)
    if(IS_DIRECTORY "${candidate}" AND candidate MATCHES "/tests$")
      file(GLOB sources CONFIGURE_DEPENDS "${candidate}/*.cpp")
      file(RELATIVE_PATH area "${dir}" "${candidate}/..")
      string(REGEX REPLACE "/$" "" area "${area}")
      string(REPLACE "/" "-" area "${area}")
      if(area STREQUAL "" OR area STREQUAL ".")
        set(suite ${ARG_PREFIX}-tests)
      else()
        set(suite ${ARG_PREFIX}-${area}-tests)
      endif()
      add_test_suite(${suite} LABEL ${ARG_LABEL} SOURCES ${sources} LIBRARIES ${ARG_LIBRARIES})
    endif()
  endforeach()
endfunction()
