vantrel_test(NAME platform_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  LIBS vk_platform LABELS "unit;threaded")
vantrel_test(NAME platform_clock SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
  LIBS vk_platform LABELS "unit;threaded")
vantrel_test(NAME platform_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS vk_platform LABELS unit)
