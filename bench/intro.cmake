# Cost of one frame of the introduction's overlay (halo and rings) and of the host's reveal effect.
if(TARGET tandrel_intro)
  tandrel_benchmark(IntroBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/IntroBench.cpp
    DEPS tandrel_intro)
endif()
