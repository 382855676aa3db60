tandrel_benchmark(audio_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioBench.cpp
  DEPS tandrel_transmitter tandrel_discovery tandrel_audio)
