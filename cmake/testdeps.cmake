# GoogleTest and Google Benchmark are needed to test and to measure kxpost,
# never to build or install it: each is used when it is found, and the
# configure summary says what a build goes without. Sets KXPOST_HAVE_GTEST
# and KXPOST_HAVE_BENCHMARK.

set(KXPOST_HAVE_GTEST OFF)
set(KXPOST_HAVE_BENCHMARK OFF)

if(KXPOST_TESTS)
  kxpost_require_debian(libgtest-dev)
  if(KXPOST_GTEST_FROM_SOURCE)
    # Debian's libgtest-dev ships the sources too; tests/ builds them.
    if(EXISTS /usr/src/googletest/CMakeLists.txt)
      set(KXPOST_HAVE_GTEST ON)
    endif()
  else()
    find_package(GTest QUIET)
    set(KXPOST_HAVE_GTEST ${GTest_FOUND})
  endif()
  if(NOT KXPOST_HAVE_GTEST)
    kxpost_left_out(tests PACKAGES libgtest-dev)
  endif()
else()
  kxpost_left_out(tests OPTION KXPOST_TESTS PACKAGES libgtest-dev)
endif()

if(KXPOST_BENCH)
  kxpost_require_debian(libbenchmark-dev)
  find_package(benchmark QUIET)
  set(KXPOST_HAVE_BENCHMARK ${benchmark_FOUND})
  if(NOT KXPOST_HAVE_BENCHMARK)
    kxpost_left_out(benchmarks PACKAGES libbenchmark-dev)
  endif()
else()
  kxpost_left_out(benchmarks OPTION KXPOST_BENCH PACKAGES libbenchmark-dev)
endif()

