# libFuzzer targets, built only with -DFUZZING=ON and clang as the compiler. A `fuzz/` folder with a
# CMakeLists.txt anywhere in the source tree adds its targets with add_fuzz_target(); scripts/fuzz
# builds and runs one of them by name.
option(FUZZING "Build the libFuzzer targets (needs clang)" OFF)

if(FUZZING AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FUZZING=ON needs clang as the compiler (-DCMAKE_CXX_COMPILER=clang++)")
endif()

set(FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# add_fuzz_target(<name> SOURCES <files...> [INCLUDES <dirs...>] [LIBRARIES <libs...>] [SEEDS <script>])
# Builds fuzz-<name> and writes <build>/fuzz-targets/<name>.env for scripts/fuzz: the binary, the
# folder (whose regressions/ holds inputs that once failed) and the script that writes seed inputs
# into the folder it is given.
function(add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;INCLUDES;LIBRARIES" ${ARGN})
  set(target fuzz-${name})
  add_executable(${target} ${ARG_SOURCES})
  project_warnings(${target})
  target_compile_options(${target} PRIVATE ${FUZZ_FLAGS})
  target_link_options(${target} PRIVATE ${FUZZ_FLAGS})
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.env CONTENT
"binary='$<TARGET_FILE:${target}>'
folder='${CMAKE_CURRENT_SOURCE_DIR}'
seeds='${ARG_SEEDS}'
")
endfunction()

# Adds every fuzz/ folder of the source tree (build folders left out) when FUZZING is on.
function(add_fuzz_folders)
  if(NOT FUZZING)
    return()
  endif()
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
