# add_standin(<name> XML <interface xml> SOURCES <service sources...>)
# Builds one platform stand-in: the service library <name>-standin-service (with the adaptor and the
# proxy generated from the interface XML), the program <name>-standin from main.cpp, placed in
# <build>/platform/bin where tests and the demo find every stand-in, and the tests in tests/*.cpp.
function(add_standin name)
  cmake_parse_arguments(ARG "" "XML" "SOURCES" ${ARGN})
  set(service ${name}-standin-service)
  add_library(${service} STATIC ${ARG_SOURCES})
  project_warnings(${service})
  target_include_directories(${service} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_link_libraries(${service} PUBLIC platform-standin)
  sdbus_generate(${service} ${ARG_XML} ADAPTOR PROXY)

  add_executable(${name}-standin main.cpp)
  project_warnings(${name}-standin)
  target_link_libraries(${name}-standin PRIVATE ${service})
  set_target_properties(${name}-standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/platform/bin)

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tests)
    return()
  endif()
  if(name IN_LIST PKM_SHARED_STANDIN_TESTS)
    set_property(GLOBAL APPEND PROPERTY PKM_STANDIN_TEST_SOURCES ${tests})
    set_property(GLOBAL APPEND PROPERTY PKM_STANDIN_TEST_TARGETS ${name}-standin ${service})
    return()
  endif()
  add_test_suite(${name}-standin-tests LABEL pkm-daemon SOURCES ${tests} LIBRARIES ${service})
  add_dependencies(${name}-standin-tests ${name}-standin)
  # A stand-in's own tests compile file by file, so that a new file cannot clash with another's names.
  set_target_properties(${name}-standin-tests PROPERTIES UNITY_BUILD OFF)
endfunction()

# The package manager's stand-ins test in one binary, pkm-standin-tests (add_pkm_standin_tests()):
# one link and a few unity batches instead of a compile and a link of about nine seconds each.
set(PKM_SHARED_STANDIN_TESTS usermanager launchwright-system hook-recorder pkm-notifier glimmark developermode
  appidentify trustedsources-ui)

function(add_pkm_standin_tests)
  get_property(sources GLOBAL PROPERTY PKM_STANDIN_TEST_SOURCES)
  get_property(targets GLOBAL PROPERTY PKM_STANDIN_TEST_TARGETS)
  set(programs ${targets})
  list(FILTER programs EXCLUDE REGEX "-service$")
  set(services ${targets})
  list(FILTER services INCLUDE REGEX "-service$")
  add_test_suite(pkm-standin-tests LABEL pkm-daemon SOURCES ${sources} LIBRARIES ${services})
  if(TARGET pkm-standin-tests)
    add_dependencies(pkm-standin-tests ${programs})
  endif()
endfunction()
