# Helpers that keep each package's CMakeLists.txt to a line or two.
#
#   vdr_package(NAME [SOURCES f.cpp ...] [DEPS target ...] [NO_UNITY])
#     One directory, one static library `vdr_NAME`. Without SOURCES every *.cpp of the
#     directory is taken; a directory of headers only becomes an INTERFACE library.
#     NO_UNITY compiles the files one by one (the workflow folders, the files edited most:
#     a one-file change then recompiles that file only).
#   vdr_test(NAME [SOURCES ...] [DEPS ...] [LABELS unit|e2e|slow ...] [TIMEOUT s] [COST n])
#     A GoogleTest program `test_NAME`; each test case runs as its own ctest test,
#     in its own process; the program pins TZ to Asia/Shanghai itself (tests/support/
#     time_zone.cpp), so it runs the same by hand. A program whose cases run for
#     minutes gives a COST, so that a parallel ctest starts them first instead of ending on them.
#   vdr_bench(NAME [SOURCES ...] [DEPS ...])
#     A Google Benchmark program `bench_NAME` (built, never run by ctest).
#   vdr_fuzz(NAME SOURCES ... [DEPS ...])
#     A libFuzzer program `fuzz_NAME` (VDR_FUZZ builds only; never run by ctest); its
#     seed corpus is fuzz/corpus/NAME.

function(vdr_package name)
  cmake_parse_arguments(P "NO_UNITY" "" "SOURCES;DEPS" ${ARGN})
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(P_SOURCES)
    add_library(vdr_${name} STATIC ${P_SOURCES})
    if(P_NO_UNITY)
      set_target_properties(vdr_${name} PROPERTIES UNITY_BUILD OFF)
    endif()
    target_include_directories(vdr_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(vdr_${name} PUBLIC ${P_DEPS} Threads::Threads)
  else()
    add_library(vdr_${name} INTERFACE)
    target_include_directories(vdr_${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(vdr_${name} INTERFACE ${P_DEPS} Threads::Threads)
  endif()
endfunction()

function(vdr_test name)
  cmake_parse_arguments(P "" "TIMEOUT;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT P_SOURCES)
    message(STATUS "vdr_test(${name}): no sources yet, skipped")
    return()
  endif()
  if(NOT P_LABELS)
    set(P_LABELS unit)
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 120)
  endif()
  if(NOT P_COST)
    set(P_COST 0)
  endif()
  # Sanitizer builds run the same waits several times slower (TSAN most).
  if(VDR_SANITIZER)
    math(EXPR P_TIMEOUT "${P_TIMEOUT} * 3")
  endif()
  # Every program pins its tests' time zone itself, also when run by hand outside ctest.
  add_executable(test_${name} ${P_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/time_zone.cpp")
  # Test files share their heavy headers (GoogleTest, the test kits) more than product files
  # do, and a one-file change to a test is rare on the rebuild path: eight to a unit.
  set_target_properties(test_${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
  # A test's own code is compiled without optimization: the heaviest test files compile in half
  # the time (gcc spends most of it optimizing the expanded assertions), while the code under
  # test keeps the build type's optimization in its libraries.
  target_compile_options(test_${name} PRIVATE -O0)
  target_link_libraries(test_${name} PRIVATE ${P_DEPS} vdr_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE POST_BUILD
    # Listing the tests starts the program; a sanitizer build on a loaded or two-core machine
    # can take longer than the default five seconds to get there.
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${P_TIMEOUT} COST ${P_COST}
               ENVIRONMENT "TZ=Asia/Shanghai")
  # The labels are set by a file of their own, read after the discovered tests: a list in the
  # discovery's PROPERTIES reaches the tests flattened ("LABELS e2e slow TIMEOUT …"), and
  # ctest then keeps only the first label.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_labels.cmake")
  file(WRITE "${labels_file}"
       "if(test_${name}_TESTS)\n  set_tests_properties(\${test_${name}_TESTS} PROPERTIES LABELS \"${P_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

function(vdr_bench name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT P_SOURCES)
    message(STATUS "vdr_bench(${name}): no sources yet, skipped")
    return()
  endif()
  add_executable(bench_${name} ${P_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${P_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(vdr_fuzz name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${P_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${P_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
