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
  if(tests)
    add_test_suite(${name}-standin-tests LABEL pkm-daemon SOURCES ${tests} LIBRARIES ${service})
    add_dependencies(${name}-standin-tests ${name}-standin)
  endif()
endfunction()
