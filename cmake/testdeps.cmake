# GoogleTest and Google Benchmark are needed to test and to measure kxpost,
# never to build or install it: each is used when it is found, and a build
# without one says so in a single line. Sets KXPOST_HAVE_GTEST and
# KXPOST_HAVE_BENCHMARK.

set(KXPOST_HAVE_GTEST OFF)
set(KXPOST_HAVE_BENCHMARK OFF)
set(without)
set(packages)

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
    list(APPEND without "tests (no GoogleTest)")
    list(APPEND packages libgtest-dev)
  endif()
endif()

if(KXPOST_BENCH)
  kxpost_require_debian(libbenchmark-dev)
  find_package(benchmark QUIET)
  set(KXPOST_HAVE_BENCHMARK ${benchmark_FOUND})
  if(NOT KXPOST_HAVE_BENCHMARK)
    list(APPEND without "benchmarks (no Google Benchmark)")
    list(APPEND packages libbenchmark-dev)
  endif()
endif()

if(without)
  list(JOIN without " or " what)
  set(hint "")
  if(KXPOST_DPKG_QUERY)
    kxpost_apt_line(line ${packages})
    set(hint "; `${line}` adds them")
  endif()
  message(STATUS "Building kxpost without ${what}${hint}")
endif()
unset(without)
unset(packages)
unset(hint)
