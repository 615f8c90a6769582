# An AddressSanitizer and UndefinedBehaviorSanitizer build of a few components, so that a use after
# free or undefined behaviour fails the test that provokes it rather than crashing some runs only.
# scripts/test configures it (TALVOR_SANITIZE=ON) in a folder of its own and builds and runs only the
# components that name their targets with sanitize_targets(); in every other build that does nothing.
option(TALVOR_SANITIZE "Build the targets named by sanitize_targets() with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Without the check of dynamic types: it probes memory through a pipe, which fails in a process that
# is out of descriptors, as the bridge's tests make it on purpose, and then reports every object.
set(TALVOR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

# sanitize_targets(<target>...): compiles each target with both sanitizers; executables also link
# their runtimes, with the defaults of cmake/SanitizerOptions.cpp. A static library given here needs
# every executable that links it given too.
function(sanitize_targets)
  if(NOT TALVOR_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${TALVOR_SANITIZE_FLAGS})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${TALVOR_SANITIZE_FLAGS})
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/SanitizerOptions.cpp)
      set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/SanitizerOptions.cpp PROPERTIES
        SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
