# libFuzzer targets. A `fuzz/` folder with a CMakeLists.txt anywhere in the source tree adds its
# targets with add_fuzz_target(). With -DFUZZING=ON (clang only) each becomes a libFuzzer binary that
# scripts/fuzz builds and runs by name; in every other build each becomes a plain program that runs
# the target's seed inputs and recorded findings once, registered as an ordinary test, so that no
# fixed crash comes back unnoticed.
option(FUZZING "Build the libFuzzer targets (needs clang)" OFF)

if(FUZZING AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FUZZING=ON needs clang as the compiler (-DCMAKE_CXX_COMPILER=clang++)")
endif()

set(FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/FuzzReplay.cpp)
set(FUZZ_REPLAY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/fuzz-replay)
# Qt 5's JSON parser leaks the earlier value of a member name that an object repeats: for every
# target that hands arbitrary bytes to QJsonDocument::fromJson.
set(FUZZ_QT5_JSON_LEAK_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/qt5-json-leak.supp)

# add_fuzz_target(<name> SOURCES <files...> [INSTRUMENTED <files...>] [INCLUDES <dirs...>]
#                 [LIBRARIES <libs...>] [SEEDS <script>] [DICT <file>] [LSAN_SUPPRESSIONS <file>]
#                 [LABEL <deliverable>])
# Builds fuzz-<name>. INSTRUMENTED names the code under test that a fuzzing build compiles into the
# target so that it carries the fuzzer's instrumentation; a replay build takes the same code from
# LIBRARIES instead of compiling it again. The folder's regressions/ holds inputs that once failed; the seed script
# writes seed inputs into the folder it is given; the dictionary is passed to libFuzzer, and so are
# the LeakSanitizer suppressions, which are for known leaks of the platform's libraries only. With
# FUZZING on, <build>/fuzz-targets/<name>.env describes the target for scripts/fuzz; otherwise the
# test fuzz-replay-<name> (labelled with the deliverable) runs the seeds and the regressions.
function(add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS;DICT;LSAN_SUPPRESSIONS;LABEL" "SOURCES;INSTRUMENTED;INCLUDES;LIBRARIES" ${ARGN})
  set(target fuzz-${name})
  if(FUZZING)
    add_executable(${target} ${ARG_SOURCES} ${ARG_INSTRUMENTED})
    target_compile_options(${target} PRIVATE ${FUZZ_FLAGS})
    target_link_options(${target} PRIVATE ${FUZZ_FLAGS})
  else()
    add_executable(${target} ${ARG_SOURCES} ${FUZZ_REPLAY_MAIN})
  endif()
  project_warnings(${target})
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  if(FUZZING)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.env CONTENT
"binary='$<TARGET_FILE:${target}>'
folder='${CMAKE_CURRENT_SOURCE_DIR}'
seeds='${ARG_SEEDS}'
dictionary='${ARG_DICT}'
suppressions='${ARG_LSAN_SUPPRESSIONS}'
")
    return()
  endif()
  add_test(NAME fuzz-replay-${name}
           COMMAND ${FUZZ_REPLAY_SCRIPT} $<TARGET_FILE:${target}> "${ARG_SEEDS}" ${CMAKE_CURRENT_SOURCE_DIR}/regressions)
  if(ARG_LABEL)
    set_tests_properties(fuzz-replay-${name} PROPERTIES LABELS ${ARG_LABEL})
  endif()
endfunction()

# Adds every fuzz/ folder of the source tree (build folders left out). Paths are matched relative to
# the source tree, so that the checkout's own location never matters.
function(add_fuzz_folders)
  file(GLOB tops LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  foreach(top IN LISTS tops)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${top} OR top MATCHES "^(build|\\.)"
       OR "${CMAKE_SOURCE_DIR}/${top}" STREQUAL "${CMAKE_BINARY_DIR}")
      continue()
    endif()
    file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt)
    list(FILTER lists INCLUDE REGEX "(^|/)fuzz/CMakeLists.txt$")
    foreach(list IN LISTS lists)
      get_filename_component(folder ${list} DIRECTORY)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${folder} ${CMAKE_BINARY_DIR}/${folder})
    endforeach()
  endforeach()
endfunction()
