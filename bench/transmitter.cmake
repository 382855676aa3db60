# Cost of one quantum through the pair transmitter, next to the 7.98 ms of a quantum. Needs the
# tests' fake receiver; links the counting operator new of the tests to count allocations.
if(TARGET tandrel_test_raop_receiver)
  tandrel_benchmark(TransmitterBench
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/TransmitterBench.cpp
      ${CMAKE_CURRENT_LIST_DIR}/support/AllocationWatch.cpp
      ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp
      ${PROJECT_SOURCE_DIR}/tests/capture/AllocationCounter.cpp
    DEPS tandrel_transmitter tandrel_test_raop_receiver)
endif()

# How long a quit with a hung receiver and a stop during a start take to end.
if(TARGET tandrel_test_raop_receiver)
  tandrel_benchmark(TransmitterStopBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransmitterStopBench.cpp
    DEPS tandrel_transmitter tandrel_test_raop_receiver)
endif()
