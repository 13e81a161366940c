# Helpers that give every package the same shape:
#   include/<package>/  public headers
#   src/                implementation
#   tests/              GoogleTest suites -> <target>_tests, discovered by CTest
#   bench/              Google Benchmark  -> build/bin/<target>_bench

# brelm_library(<target> [SOURCES ...] [PUBLIC_LINK ...] [PRIVATE_LINK ...] [NO_UNITY])
# Without SOURCES the library is header-only (INTERFACE).
function(brelm_library target)
  cmake_parse_arguments(A "NO_UNITY" "" "SOURCES;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  if(A_SOURCES)
    add_library(${target} STATIC ${A_SOURCES})
    brelm_unity(${target} ${A_NO_UNITY})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_PUBLIC_LINK} PRIVATE ${A_PRIVATE_LINK})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${A_PUBLIC_LINK})
  endif()
endfunction()

# Compiles a target's files in batches when BRELM_UNITY is on, so each batch parses the shared headers once;
# a file that cannot share a batch sets the source property SKIP_UNITY_BUILD_INCLUSION.
function(brelm_unity target no_unity)
  if(BRELM_UNITY AND NOT no_unity)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BRELM_UNITY_BATCH})
  endif()
endfunction()

# brelm_tests(<target> SOURCES ... [LINK ...] [PROPERTIES ...] [LONG <gtest filter>] [NO_UNITY])
# LONG names the suites of real programs that take minutes: they get a longer limit and the label "long".
function(brelm_tests target)
  if(NOT BRELM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "NO_UNITY" "LONG" "SOURCES;LINK;PROPERTIES" ${ARGN})
  add_executable(${target}_tests ${A_SOURCES})
  set_target_properties(${target}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Each suite file parses GoogleTest and its package's headers again; in batches they are parsed once.
  if(BRELM_UNITY_TESTS AND NOT A_NO_UNITY)
    set_target_properties(${target}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BRELM_UNITY_BATCH})
  endif()
  target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # The suites find the build and the checkout at run time (platform/test_support/build_paths.hpp).
  target_link_libraries(${target}_tests PRIVATE ${target} ${A_LINK} platform_build_paths GTest::gtest GTest::gtest_main
                        GTest::gmock)
  # The suites' own code needs no -O3 (the code they test is built with it), and half the build's time is
  # spent compiling them: -Og compiles them about 12% faster than -O1.
  if(NOT BRELM_SANITIZE)
    target_compile_options(${target}_tests PRIVATE $<$<CONFIG:Release>:-Og>)
  endif()
  # A hung test must fail on its own rather than stall the whole run. Under the sanitizers every test runs
  # several times slower (a real-process send takes up to 280 s on a loaded machine), so the limits grow.
  set(short_limit 300)
  set(long_limit 900)
  if(BRELM_SANITIZE)
    set(short_limit 900)
    set(long_limit 1800)
  endif()
  if(A_LONG)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${A_LONG}"
                         PROPERTIES TIMEOUT ${short_limit} ${A_PROPERTIES})
    # Several minutes alone are three times as many on a fully loaded machine. A fresh checkout has no
    # timings for CTest to order by, so the cost starts them first rather than last.
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${A_LONG}"
                         PROPERTIES TIMEOUT ${long_limit} LABELS long COST 500 ${A_PROPERTIES})
  else()
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${short_limit} ${A_PROPERTIES})
  endif()
endfunction()

# brelm_bench(<target> SOURCES ... [LINK ...]) -> build/bin/<target>_bench (built, not run, by CI)
function(brelm_bench target)
  if(NOT BRELM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${target}_bench ${A_SOURCES})
  brelm_unity(${target}_bench OFF)
  target_include_directories(${target}_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # The proving fixtures read the committed parameter files from the tree, found at run time.
  target_link_libraries(${target}_bench PRIVATE ${target} ${A_LINK} platform_build_paths benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()
