# Build settings that keep a cold build and test run inside CI's budget (README, "Build and test
# cost"); scripts/ci-cost measures them.

# Test sources compile with light optimisation and line tables only: failures and backtraces still
# name files and lines, and the code under test keeps the build type's own flags in its libraries.
# Half of a test file's compile time is code generation, most of it GoogleTest's and the fixtures'
# templates, which -Og and -g1 make about half as dear as -O2 -g. Empty the entry for the build
# type's flags.
set(TALVOR_TEST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING
  "Compile options of test sources in RelWithDebInfo builds, after the build type's own")

# A test binary's sources compile in unity batches of this many files: the headers, GoogleTest's
# instantiations and the fixtures' inline code are compiled once per batch instead of once per file,
# a quarter of the separate files' cost. Small batches keep every unit well under ten seconds and
# leave work for every core. 0 compiles each file on its own. A batch is the files pasted one after
# the other, so two files of one binary that define the same file-local name (in an anonymous
# namespace or static) fail to compile with "redefinition of ..." naming both files: rename one, or
# keep a file out with test_sources_outside_unity() (README, "Build and test cost").
set(TALVOR_TEST_UNITY_BATCH 6 CACHE STRING "Test sources per unity batch; 0 turns unity batches off")

# Test binaries below these folders (relative to the source root) compile file by file: their tests
# are still changing fast, and a new file of theirs must not break anyone's build through a name it
# happens to share with another file. Drop a folder from the list once its tests are clash-free.
set(TALVOR_TEST_UNITY_SKIP_DIRS src/common src/service setguard store push platform/libmlite5)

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
