# Deflate and PNG writer against zlib at level 6 (and libpng over it), in the same run.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
vantrel_bench(NAME diagnostics_writers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/writers_bench.cpp
  LIBS vk_diagnostics vk_platform)
if(TARGET bench_diagnostics_writers)
  target_link_libraries(bench_diagnostics_writers PRIVATE PNG::PNG ZLIB::ZLIB)
endif()

# A whole bug report against zlib at level 6 over the same bytes.
vantrel_bench(NAME diagnostics_bug_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bug_report_bench.cpp
  LIBS vk_diagnostics)
if(TARGET bench_diagnostics_bug_report)
  target_link_libraries(bench_diagnostics_bug_report PRIVATE ZLIB::ZLIB)
endif()
