# Capture path costs: resampler and ring per IO buffer, drain per quantum, the whole emission
# chain per quantum. Links the counting operator new of the tests to check every thread for
# allocations.
tandrel_benchmark(CaptureBench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CaptureBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/AllocationWatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp
    ${PROJECT_SOURCE_DIR}/tests/capture/AllocationCounter.cpp
  DEPS tandrel_capture)
