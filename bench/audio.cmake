tandrel_benchmark(audio_bench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/AllocationWatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp
    ${PROJECT_SOURCE_DIR}/tests/capture/AllocationCounter.cpp
  DEPS tandrel_transmitter tandrel_discovery tandrel_audio)
