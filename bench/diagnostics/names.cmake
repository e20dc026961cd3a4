# Stack walks, frame names, the names load and the crash writer, each against an outside
# reference in the same run: the C library's backtrace and dladdr, nm, and a plain write,
# fsync and rename.
find_program(VANTREL_NM nm REQUIRED)
vantrel_bench(NAME diagnostics_names
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/names_bench.cpp
  LIBS vk_diagnostics vk_platform vk_startup)
if(TARGET bench_diagnostics_names)
  target_compile_definitions(bench_diagnostics_names PRIVATE "VANTREL_NM=\"${VANTREL_NM}\"")
endif()
