# Cost of one animation frame of the kit's level meter and slider row, offscreen.
if(TARGET tandrel_kit)
  tandrel_benchmark(KitBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/KitBench.cpp
    DEPS tandrel_kit)
endif()
