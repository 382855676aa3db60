# What waking a thread costs on this machine: the floor under the whole road's CPU figure.
tandrel_benchmark(WakeUpFloorBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WakeUpFloorBench.cpp)
