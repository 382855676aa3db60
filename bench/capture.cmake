# Capture path costs: resampler and ring per IO buffer, drain per quantum, the whole emission
# chain per quantum. Links the counting operator new of the tests to check for allocations.
tandrel_benchmark(CaptureBench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CaptureBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/capture/AllocationCounter.cpp
  DEPS tandrel_capture)
