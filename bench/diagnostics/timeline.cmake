# The timeline recorder inside its window against a clock read and a shared increment.
vantrel_bench(NAME diagnostics_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/timeline_bench.cpp LIBS vk_diagnostics vk_platform)
