# Build settings that keep a cold build and test run inside CI's budget
# (docs/build-cost.md); scripts/ci-cost measures them.

# The fast build is what scripts/test (hence CI) configures: every file, product code included,
# compiles with the test sources' light flags, the product's targets compile in unity batches, and
# each target that still has many compile units gets precompiled headers. It halves a cold build's
# CPU time; the code and the tests are the same, only less optimised, so the tests still check the
# product's behaviour. The demo, the benchmarks and `cmake --install` build without it and keep the
# build type's full flags. Precompiled headers include their headers ahead of each file, so only
# the full build shows a file that forgot an include: build both before committing.
option(TALVOR_FAST_BUILD "Light flags, unity batches and precompiled headers for all code (what scripts/test builds)" OFF)
set(TALVOR_FAST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING
  "Compile options of all sources in a RelWithDebInfo fast build, after the build type's own")
# Compiling a precompiled header costs as much as five to ten files' header parsing saves.
set(TALVOR_PCH_MIN_UNITS 8 CACHE STRING
  "Fast build: compile units a target needs before it gets precompiled headers; 0 turns them off")

# Fast build: the product code's targets compile in unity batches of this many files too (see
# TALVOR_TEST_UNITY_BATCH below for what that asks of their files). Only the fast build batches
# them, so that editing one file in a developer's build recompiles that file alone; a file whose
# file-local names clash with another file of its target therefore fails in scripts/test, not in
# the developer's own build. 0 turns product batches off.
set(TALVOR_UNITY_BATCH 8 CACHE STRING "Fast build: product sources per unity batch; 0 turns them off")
# Product folders that compile file by file in the fast build too, for files that share file-local
# names (anonymous-namespace helpers such as fail(), ServiceName) that a batch would clash.
set(TALVOR_UNITY_SKIP_DIRS)
# Product files (relative to the source root) that compile on their own in the fast build, for the
# same reason; the rest of their target is batched. Drop a file once its names are its own.
set(TALVOR_UNITY_SKIP_SOURCES)

# The fast build links with lld, which links the tree's eighty-odd programs and test binaries in a
# fraction of the time GNU ld takes; an empty value keeps the compiler's default linker.
set(TALVOR_FAST_LINKER lld CACHE STRING "Fast build: linker passed to the compiler as -fuse-ld=<value>")

if(TALVOR_FAST_BUILD)
  if(TALVOR_FAST_LINKER)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=${TALVOR_FAST_LINKER}" TALVOR_FAST_LINKER_WORKS)
    if(TALVOR_FAST_LINKER_WORKS)
      add_link_options("-fuse-ld=${TALVOR_FAST_LINKER}")
    else()
      message(WARNING "-fuse-ld=${TALVOR_FAST_LINKER} does not work here; linking with the default linker")
    endif()
  endif()
  add_compile_options("$<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:${TALVOR_FAST_COMPILE_OPTIONS}>")
  # ccache caches a file compiled with a precompiled header only when told that the header's
  # macros and time stamps may be trusted.
  if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  endif()
endif()

# Test sources compile with light optimisation and line tables only: failures and backtraces still
# name files and lines, and the code under test keeps the build type's own flags in its libraries.
# Half of a test file's compile time is code generation, most of it GoogleTest's and the fixtures'
# templates, which -Og and -g1 make about half as dear as -O2 -g. Empty the entry for the build
# type's flags.
set(TALVOR_TEST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING
  "Compile options of test sources in RelWithDebInfo builds, after the build type's own")

# A test binary's sources compile in unity batches of this many files: the headers, GoogleTest's
# instantiations and the fixtures' inline code are compiled once per batch instead of once per file.
# Three quarters of a test file's compile time is the front end on the headers it shares with the
# other files of its binary, so the fewer batches a binary has, the cheaper it is: the package
# manager's controller tests, fifteen files, cost a third as much in one batch as in nine. A binary
# of up to this many files is therefore one unit; a unit of twenty to thirty seconds among the
# tree's hundreds of units still leaves work for every core. 0 compiles each file on its own. A batch is the files pasted one after
# the other, so two files of one binary that define the same file-local name (in an anonymous
# namespace or static) fail to compile with "redefinition of ..." naming both files: rename one, or
# keep a file out with test_sources_outside_unity() (docs/build-cost.md).
set(TALVOR_TEST_UNITY_BATCH 16 CACHE STRING "Test sources per unity batch; 0 turns unity batches off")

# Test binaries below these folders (relative to the source root) compile file by file: their tests
# are still changing fast, and a new file of theirs must not break anyone's build through a name it
# happens to share with another file. Drop a folder from the list once its tests are clash-free.
set(TALVOR_TEST_UNITY_SKIP_DIRS)

function(test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:${TALVOR_TEST_COMPILE_OPTIONS}>)
endfunction()

# A test file whose file-local names clash with another test file of its binary compiles on its own:
# list it here from the CMakeLists.txt that adds its test binary.
function(test_sources_outside_unity)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Whether the test binary added from the current folder compiles in unity batches.
function(test_unity_wanted out)
  set(${out} OFF PARENT_SCOPE)
  if(NOT TALVOR_TEST_UNITY_BATCH GREATER 0)
    return()
  endif()
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(skipped IN LISTS TALVOR_TEST_UNITY_SKIP_DIRS)
    if(here STREQUAL skipped OR here MATCHES "^${skipped}/")
      return()
    endif()
  endforeach()
  set(${out} ON PARENT_SCOPE)
endfunction()

# The targets defined in a folder and every folder below it.
function(targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    targets_below(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The libraries whose headers a target may include: what it links, and what they pass on (not
# what a static library only links privately, which brings no include folders). Libraries that
# are not targets in the top folder are named but not followed.
function(libraries_used target out)
  set(used)
  get_target_property(pending ${target} LINK_LIBRARIES)
  while(pending)
    list(POP_FRONT pending library)
    if(library MATCHES "^(\\$<|::@)" OR library IN_LIST used)
      continue()
    endif()
    list(APPEND used ${library})
    # Packages found in a subfolder (Qt) are not targets up here: their names are enough.
    if(NOT TARGET ${library})
      continue()
    endif()
    get_target_property(passed ${library} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND pending ${passed})
    endif()
  endwhile()
  set(${out} ${used} PARENT_SCOPE)
endfunction()

# How many compile units a target's C++ sources make, unity batches counted as one.
function(compile_units target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  get_target_property(automoc ${target} AUTOMOC)
  get_target_property(folder ${target} SOURCE_DIR)
  set(alone 0)
  set(batched 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(unity AND NOT skip)
      math(EXPR batched "${batched} + 1")
    else()
      math(EXPR alone "${alone} + 1")
    endif()
  endforeach()
  if(batched AND batch GREATER 0)
    math(EXPR batched "(${batched} + ${batch} - 1) / ${batch}")
  endif()
  math(EXPR units "${alone} + ${batched}")
  if(automoc)
    math(EXPR units "${units} + 1")
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# Fast build: unity batches for the product code's targets outside TALVOR_UNITY_SKIP_DIRS.
function(unity_product_code target)
  get_target_property(test ${target} TALVOR_TEST_SUITE)
  get_target_property(folder ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
  if(test OR NOT TALVOR_UNITY_BATCH GREATER 0)
    return()
  endif()
  foreach(skipped IN LISTS TALVOR_UNITY_SKIP_DIRS)
    if(folder STREQUAL skipped OR folder MATCHES "^${skipped}/")
      return()
    endif()
  endforeach()
  # A target with heavy files sets its own, smaller batch size in TALVOR_UNITY_BATCH.
  get_target_property(batch ${target} TALVOR_UNITY_BATCH)
  if(NOT batch)
    set(batch ${TALVOR_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  get_target_property(sources ${target} SOURCES)
  set(alone)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} OUTPUT_VARIABLE path)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(relative IN_LIST TALVOR_UNITY_SKIP_SOURCES)
      list(APPEND alone ${path})
    endif()
  endforeach()
  if(alone)
    set_source_files_properties(${alone} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endfunction()

# Fast build: a Qt target's moc output joins its unity batches. AUTOMOC compiles all of a target's
# moc files in one file of their own, mocs_compilation.cpp, which parses Qt's headers once more for
# each of the tree's eighty-odd Qt targets; included into a batch it costs only its own code.
function(unity_moc_output target)
  get_target_property(automoc ${target} AUTOMOC)
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT automoc OR NOT unity)
    return()
  endif()
  get_target_property(folder ${target} BINARY_DIR)
  set(mocs ${folder}/${target}_autogen/mocs_compilation.cpp)
  set(includer ${folder}/${target}_unity_mocs.cpp)
  file(CONFIGURE OUTPUT ${includer} CONTENT "#include \"${mocs}\"\n")
  target_sources(${target} PRIVATE ${includer})
  set_source_files_properties(${mocs} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# Qt's headers define signals, slots, emit, foreach and forever as macros. A file of a Qt target
# that uses one of these words and includes no Qt header itself compiles without the precompiled
# headers (and outside unity batches), which would put Qt's macros ahead of it.
function(keep_qt_keywords_out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(kept_out)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE path)
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} keywords REGEX "(^|[^A-Za-z0-9_])(signals|slots|emit|foreach|forever)([^A-Za-z0-9_]|$)")
    file(STRINGS ${path} qt_includes REGEX "^#include <Q")
    if(keywords AND NOT qt_includes)
      list(APPEND kept_out ${path})
    endif()
  endforeach()
  if(kept_out)
    set_source_files_properties(${kept_out} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    message(VERBOSE "Without precompiled headers in ${target}: ${kept_out}")
  endif()
endfunction()

# Fast build: precompiled headers for a target with at least TALVOR_PCH_MIN_UNITS compile units,
# chosen by the libraries it uses (cmake/pch).
function(precompile_common_headers target)
  if(NOT TALVOR_PCH_MIN_UNITS GREATER 0)
    return()
  endif()
  # A test binary's files are in unity batches already: its precompiled header saved no more than
  # it cost, and its files that use Qt's keywords then compiled alone.
  get_target_property(test ${target} TALVOR_TEST_SUITE)
  if(test)
    return()
  endif()
  # A target that reuses another's precompiled headers (the platform stand-ins) keeps them.
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(reused)
    return()
  endif()
  set(pch ${PROJECT_SOURCE_DIR}/cmake/pch)
  compile_units(${target} units)
  if(units LESS TALVOR_PCH_MIN_UNITS)
    return()
  endif()
  libraries_used(${target} used)
  set(headers ${pch}/std.h)
  if(Qt5::Core IN_LIST used OR Qt5::DBus IN_LIST used)
    list(APPEND headers ${pch}/qt-core.h)
  endif()
  if(Qt5::DBus IN_LIST used)
    list(APPEND headers ${pch}/qt-dbus.h)
  endif()
  if(SDBusCpp::sdbus-c++ IN_LIST used)
    list(APPEND headers ${pch}/sdbus.h)
  endif()
  if(GTest::gmock IN_LIST used)
    list(APPEND headers ${pch}/gtest.h)
  endif()
  if(Qt5::Core IN_LIST used OR Qt5::DBus IN_LIST used)
    keep_qt_keywords_out(${target})
  endif()
  list(TRANSFORM headers REPLACE ".*/" "" OUTPUT_VARIABLE names)
  message(VERBOSE "Precompiled headers for ${target} (${units} units): ${names}")
  foreach(header IN LISTS headers)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
endfunction()

# The fast build's unity batches and precompiled headers, for every target of the tree, so that a
# new component gets them without asking. Called once, at the end of the top CMakeLists.txt.
function(apply_fast_build)
  if(NOT TALVOR_FAST_BUILD)
    return()
  endif()
  targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    unity_product_code(${target})
    unity_moc_output(${target})
    precompile_common_headers(${target})
  endforeach()
endfunction()
