vantrel_bench(NAME session_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_log_bench.cpp
  LIBS vk_diagnostics vk_platform vk_startup)
