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
# leave work for every core. 0 compiles each file on its own: the default until the test files' clashing
# file-local names are renamed.
set(TALVOR_TEST_UNITY_BATCH 0 CACHE STRING "Test sources per unity batch; 0 turns unity batches off")

function(test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:${TALVOR_TEST_COMPILE_OPTIONS}>)
endfunction()

# A test file whose file-local names clash with another test file of its binary compiles on its own:
# list it here from the CMakeLists.txt that adds its test binary.
function(test_sources_outside_unity)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
