# sdbus_generate(<target> <xml> [ADAPTOR] [PROXY])
# Generates sdbus-c++ glue from an interface XML at build time and adds the generated folder
# to the target's include path. The headers are named <xml-name>_adaptor.h / <xml-name>_proxy.h, where
# <xml-name> is the file name without its last extension ("ru.zyl.PKM.Hooks.xml" gives "ru.zyl.PKM.Hooks").
find_program(SDBUS_XML2CPP sdbus-c++-xml2cpp REQUIRED)

function(sdbus_generate target xml)
  cmake_parse_arguments(ARG "ADAPTOR;PROXY" "" "" ${ARGN})
  get_filename_component(xml_abs "${xml}" ABSOLUTE)
  get_filename_component(stem "${xml}" NAME_WLE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${out_dir}")
  set(outputs)
  set(flags)
  if(ARG_ADAPTOR)
    list(APPEND outputs "${out_dir}/${stem}_adaptor.h")
    list(APPEND flags "--adaptor=${out_dir}/${stem}_adaptor.h")
  endif()
  if(ARG_PROXY)
    list(APPEND outputs "${out_dir}/${stem}_proxy.h")
    list(APPEND flags "--proxy=${out_dir}/${stem}_proxy.h")
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${SDBUS_XML2CPP} ${flags} "${xml_abs}"
    DEPENDS "${xml_abs}"
    COMMENT "Generating D-Bus glue for ${stem}"
    VERBATIM)
  set(gen_target "${target}-${stem}-dbus-glue")
  string(MAKE_C_IDENTIFIER "${gen_target}" gen_target)
  add_custom_target(${gen_target} DEPENDS ${outputs})
  add_dependencies(${target} ${gen_target})
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
