# Failure, interruption and concurrency runs of the built binary: kept in an
# executable of their own, as some of them wait out the ten-second lock.
add_executable(kxpost_reliability_tests reliability_test.cc)
target_link_libraries(kxpost_reliability_tests PRIVATE kxcore testutil GTest::gtest_main)
gtest_discover_tests(kxpost_reliability_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
