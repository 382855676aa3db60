# The calibration's stereo analysis against the direct form of its matched filter (the tests'
# oracle, built here too when the tests are not).
if(NOT TARGET tandrel_calibration_test_support)
  add_library(tandrel_calibration_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/calibration/support/DirectCorrelation.cpp)
  target_link_libraries(tandrel_calibration_test_support PUBLIC tandrel_options)
endif()
tandrel_benchmark(CalibrationBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CalibrationBench.cpp
  DEPS tandrel_calibration tandrel_calibration_test_support tandrel_audio)
