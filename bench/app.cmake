# The single-instance hand-off of a later launch, timed on the real program.
if(TARGET tandrel)
  tandrel_benchmark(InstanceHandOffBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/InstanceHandOffBench.cpp)
  target_compile_definitions(InstanceHandOffBench PRIVATE TANDREL_EXECUTABLE="$<TARGET_FILE:tandrel>")
  add_dependencies(InstanceHandOffBench tandrel)
endif()

# A first launch with a hostile 8,000-key legacy settings domain, timed on the real program.
if(TARGET tandrel)
  tandrel_benchmark(LegacyLaunchBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LegacyLaunchBench.cpp ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp)
  target_compile_definitions(LegacyLaunchBench PRIVATE TANDREL_EXECUTABLE="$<TARGET_FILE:tandrel>")
  add_dependencies(LegacyLaunchBench tandrel)
endif()
