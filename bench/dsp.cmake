# DSP quantum and test-chime costs. Links the counting operator new of the tests, so that every
# timed quantum is also checked for heap allocations on every thread.
tandrel_benchmark(DSPBench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DSPBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/AllocationWatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp
    ${PROJECT_SOURCE_DIR}/tests/capture/AllocationCounter.cpp
  DEPS tandrel_capture)
