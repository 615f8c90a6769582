# Install rules for programs and the files that make a device start them: systemd units, D-Bus
# bus policies and bus activation files. Paths inside units and activation files are filled in when
# `cmake --install` runs, so they name the prefix actually installed to (and never DESTDIR).
#
# install_program(<target> [SBIN] [COMPONENT <component>])
#   Installs the program into the binary folder (the system binary folder with SBIN) once, however
#   often it is named.
#
# install_systemd_unit(<unit file> [USER] [COMPONENT <component>])
#   Installs a unit into lib/systemd/system (lib/systemd/user with USER). "@bindir@" and "@sbindir@"
#   in the file stand for the installed binary and system binary folders.
#
# install_dbus_service(<target> BUS system|session NAME <bus name> [POLICY <file>] [UNIT <file>]
#                      [USER_UNIT] [SBIN] [COMPONENT <component>])
#   Installs the program, its bus policy as share/dbus-1/<bus>.d/<bus name>.conf, and an activation
#   file share/dbus-1/system-services/<bus name>.service (services/ on the session bus) that starts
#   the program, as root on the system bus, and hands the start to the unit when one is given. The
#   unit is a user unit on the session bus or with USER_UNIT. A per-user program that also owns a
#   system-bus name (BUS system with USER_UNIT) gets no activation file: the system bus cannot
#   start a user's service. SBIN installs the program into the system binary folder. COMPONENT
#   defaults to the target.
#
# install_dbus_policy(<bus name> BUS system|session POLICY <file> COMPONENT <component>)
#   Installs only the bus policy, as share/dbus-1/<bus>.d/<bus name>.conf: for a program that owns
#   the name but that the bus must never start.
#
# TALVOR_QML_INSTALL_DIR
#   Where QML modules go below the prefix: the folder the machine's Qt imports from, relative to
#   Qt's own prefix (lib/<multiarch>/qt5/qml on Debian).
include_guard(GLOBAL)

# Libraries and plug-ins go to the multiarch library folder whatever prefix the build was
# configured with: GNUInstallDirs picks it only when the configured prefix is /usr, but the prefix
# that counts is the one given to `cmake --install`, and Debian's loader and Qt look in
# lib/<multiarch> below /usr and /usr/local alike. A folder set by hand is kept.
if(CMAKE_LIBRARY_ARCHITECTURE)
  get_property(libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR
     (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND libdir_help STREQUAL "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
        "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})" FORCE)
  endif()
endif()
include(GNUInstallDirs)

if(NOT DEFINED CACHE{TALVOR_QML_INSTALL_DIR})
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
  get_target_property(service_install_qmake Qt5::qmake IMPORTED_LOCATION)
  execute_process(COMMAND ${service_install_qmake} -query QT_INSTALL_QML
                  OUTPUT_VARIABLE qt_qml_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${service_install_qmake} -query QT_INSTALL_PREFIX
                  OUTPUT_VARIABLE qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(RELATIVE_PATH qt_qml_below_prefix "${qt_prefix}" "${qt_qml_dir}")
  set(TALVOR_QML_INSTALL_DIR "${qt_qml_below_prefix}" CACHE PATH
      "QML modules, below the install prefix (where the machine's Qt imports from)")
endif()

set(SERVICE_INSTALL_DBUS_DIR "${CMAKE_INSTALL_DATAROOTDIR}/dbus-1")
set(SERVICE_INSTALL_SYSTEM_UNIT_DIR "lib/systemd/system")
set(SERVICE_INSTALL_USER_UNIT_DIR "lib/systemd/user")

function(install_program target)
  cmake_parse_arguments(ARG "SBIN" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT ${target})
  endif()
  get_target_property(installed ${target} SERVICE_INSTALL_DONE)
  if(installed)
    return()
  endif()
  set_target_properties(${target} PROPERTIES SERVICE_INSTALL_DONE TRUE)
  set(destination ${CMAKE_INSTALL_BINDIR})
  if(ARG_SBIN)
    set(destination ${CMAKE_INSTALL_SBINDIR})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT ${ARG_COMPONENT})
endfunction()

# Installs <template> as <destination>/<name> with "@bindir@" replaced at install time. Each
# prefix gets its own staged copy, so that installs into several prefixes at once do not mix.
function(_service_install_configured template destination name component)
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/service-install")
  install(CODE "
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
      set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    else()
      set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    endif()
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_SBINDIR}\")
      set(sbindir \"${CMAKE_INSTALL_SBINDIR}\")
    else()
      set(sbindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    endif()
    string(MD5 _service_install_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(_service_install_file \"${stage}/\${_service_install_key}/${name}\")
    configure_file(\"${template}\" \"\${_service_install_file}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE
      FILES \"\${_service_install_file}\")
  " COMPONENT ${component})
endfunction()

function(install_systemd_unit unit)
  cmake_parse_arguments(ARG "USER" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    message(FATAL_ERROR "install_systemd_unit(${unit}): COMPONENT is required")
  endif()
  if(ARG_USER)
    set(directory ${SERVICE_INSTALL_USER_UNIT_DIR})
  else()
    set(directory ${SERVICE_INSTALL_SYSTEM_UNIT_DIR})
  endif()
  get_filename_component(unit "${unit}" ABSOLUTE)
  if(NOT EXISTS "${unit}")
    message(FATAL_ERROR "install_systemd_unit: no such file: ${unit}")
  endif()
  get_filename_component(name "${unit}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  _service_install_configured("${unit}" ${directory} ${name} ${ARG_COMPONENT})
endfunction()

# install_pkgconfig(<library> COMPONENT <component>): <library>.pc from <library>.pc.in of the
# current source folder, installed into <libdir>/pkgconfig. The template's prefix is found from the
# file's own place ("prefix=${pcfiledir}/@PC_TO_PREFIX@"), so a staged or relocated image works.
function(install_pkgconfig library)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    message(FATAL_ERROR "install_pkgconfig(${library}): COMPONENT is required")
  endif()
  file(RELATIVE_PATH PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  configure_file(${library}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ${ARG_COMPONENT})
endfunction()

function(install_dbus_policy name)
  cmake_parse_arguments(ARG "" "BUS;POLICY;COMPONENT" "" ${ARGN})
  if(NOT ARG_BUS MATCHES "^(system|session)$" OR NOT ARG_POLICY OR NOT ARG_COMPONENT)
    message(FATAL_ERROR "install_dbus_policy(${name}): BUS system|session, POLICY and COMPONENT are required")
  endif()
  get_filename_component(policy "${ARG_POLICY}" ABSOLUTE)
  install(FILES "${policy}" DESTINATION ${SERVICE_INSTALL_DBUS_DIR}/${ARG_BUS}.d RENAME ${name}.conf
    COMPONENT ${ARG_COMPONENT})
endfunction()

function(install_dbus_service target)
  cmake_parse_arguments(ARG "USER_UNIT;SBIN" "BUS;NAME;POLICY;UNIT;COMPONENT" "" ${ARGN})
  if(NOT ARG_BUS MATCHES "^(system|session)$")
    message(FATAL_ERROR "install_dbus_service(${target}): BUS must be system or session")
  endif()
  if(NOT ARG_NAME)
    message(FATAL_ERROR "install_dbus_service(${target}): NAME is required")
  endif()
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT ${target})
  endif()
  set(program_dir bindir)
  if(ARG_SBIN)
    install_program(${target} SBIN COMPONENT ${ARG_COMPONENT})
    set(program_dir sbindir)
  else()
    install_program(${target} COMPONENT ${ARG_COMPONENT})
  endif()

  if(ARG_POLICY)
    install_dbus_policy(${ARG_NAME} BUS ${ARG_BUS} POLICY "${ARG_POLICY}" COMPONENT ${ARG_COMPONENT})
  endif()

  set(activation "[D-BUS Service]\nName=${ARG_NAME}\nExec=@${program_dir}@/$<TARGET_FILE_NAME:${target}>\n")
  if(ARG_BUS STREQUAL "system")
    # The system bus refuses to activate a service whose file names no user.
    string(APPEND activation "User=root\n")
    set(activation_dir ${SERVICE_INSTALL_DBUS_DIR}/system-services)
  else()
    set(activation_dir ${SERVICE_INSTALL_DBUS_DIR}/services)
  endif()
  if(ARG_UNIT)
    get_filename_component(unit_name "${ARG_UNIT}" NAME)
    string(REGEX REPLACE "\\.in$" "" unit_name "${unit_name}")
    # Where the bus hands activation to systemd, the unit starts the program; elsewhere Exec does.
    string(APPEND activation "SystemdService=${unit_name}\n")
    if(ARG_USER_UNIT OR ARG_BUS STREQUAL "session")
      install_systemd_unit("${ARG_UNIT}" USER COMPONENT ${ARG_COMPONENT})
    else()
      install_systemd_unit("${ARG_UNIT}" COMPONENT ${ARG_COMPONENT})
    endif()
  endif()
  if(ARG_USER_UNIT AND ARG_BUS STREQUAL "system")
    return()
  endif()
  set(activation_template "${CMAKE_CURRENT_BINARY_DIR}/service-install/${ARG_NAME}.service.in")
  file(GENERATE OUTPUT "${activation_template}" CONTENT "${activation}")
  _service_install_configured("${activation_template}" ${activation_dir} ${ARG_NAME}.service ${ARG_COMPONENT})
endfunction()
