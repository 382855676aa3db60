# Capturing one application on the PulseAudio backend (a private daemon the benchmark starts) and
# emitting quanta, as a fraction of real time; and the whole road below.
if(NOT TARGET tandrel_test_tone)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBPULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
  add_executable(tandrel_test_tone ${PROJECT_SOURCE_DIR}/tests/platform/audio/pulse/TestTone.cpp)
  target_link_libraries(tandrel_test_tone PRIVATE tandrel_options PkgConfig::LIBPULSE_SIMPLE)
endif()
tandrel_benchmark(PulseCaptureBench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PulseCaptureBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/AllocationWatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/PrivatePulseServer.cpp
    ${PROJECT_SOURCE_DIR}/tests/capture/AllocationCounter.cpp
  DEPS tandrel_capture tandrel_audio_pulse)
target_compile_definitions(PulseCaptureBench PRIVATE
  TANDREL_PULSE_DAEMON_SCRIPT="${PROJECT_SOURCE_DIR}/tests/platform/audio/pulse/pulse-test-daemon.sh"
  TANDREL_TONE_PLAYER="$<TARGET_FILE:tandrel_test_tone>")
add_dependencies(PulseCaptureBench tandrel_test_tone)

# The whole audio road (capture on a private PulseAudio daemon, DSP, transmitter to two counting
# receivers) for 20 s: CPU, wake-ups and allocations against their targets.
if(TARGET tandrel_test_raop_receiver)
  tandrel_benchmark(WholeRoadBench
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/WholeRoadBench.cpp
      ${CMAKE_CURRENT_LIST_DIR}/support/BenchmarkFailure.cpp
      ${CMAKE_CURRENT_LIST_DIR}/support/PrivatePulseServer.cpp
      ${PROJECT_SOURCE_DIR}/tests/capture/AllocationCounter.cpp
    DEPS tandrel_capture tandrel_audio_pulse tandrel_transmitter tandrel_test_raop_receiver)
  target_compile_definitions(WholeRoadBench PRIVATE
    TANDREL_PULSE_DAEMON_SCRIPT="${PROJECT_SOURCE_DIR}/tests/platform/audio/pulse/pulse-test-daemon.sh"
    TANDREL_TONE_PLAYER="$<TARGET_FILE:tandrel_test_tone>")
  add_dependencies(WholeRoadBench tandrel_test_tone)
endif()
