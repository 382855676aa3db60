# Opening the settings store when one member holds 10 MB.
tandrel_benchmark(SettingsBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsBench.cpp
  DEPS tandrel_defaults)
