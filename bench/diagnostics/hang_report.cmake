# The hang report's capture of a thread against a bare signal round trip with a memcpy.
vantrel_bench(NAME diagnostics_hang_capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/hang_capture_bench.cpp LIBS vk_diagnostics vk_platform)
