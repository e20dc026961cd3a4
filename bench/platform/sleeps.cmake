# Lateness of the precise sleep against plain clock_nanosleep, in the same run.
vantrel_bench(NAME platform_precise_sleep
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/precise_sleep_bench.cpp
  LIBS vk_platform)
