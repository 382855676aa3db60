# The diagnostic snapshot over a coordinator of test doubles, and its JSON document.
tandrel_benchmark(DiagnosticsBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiagnosticsBench.cpp
  DEPS tandrel_diagnostics tandrel_defaults tandrel_dispatch)
