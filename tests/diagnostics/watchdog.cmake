# The hang watchdog and its test hooks; the hang report, in child runs of its own program.
vantrel_test(NAME diagnostics_watchdog SOURCES ${CMAKE_CURRENT_LIST_DIR}/watchdog_test.cpp LIBS vk_diagnostics LABELS unit)
vantrel_test(NAME diagnostics_hang_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/hang_report_test.cpp LIBS vk_diagnostics LABELS unit)
# The built program's hang report, its watchdog switched off and the suspend hook, headless.
if(VANTREL_BUILD_TESTS AND TARGET sample_scenarios)
  find_program(VANTREL_ADDR2LINE addr2line REQUIRED)
  vantrel_test(NAME diagnostics_hang_program SOURCES ${CMAKE_CURRENT_LIST_DIR}/hang_program_test.cpp
    LABELS e2e TIMEOUT 300 ENV "VANTREL_PROGRAM=$<TARGET_FILE:vantrel>;ADDR2LINE=${VANTREL_ADDR2LINE}")
  add_dependencies(test_diagnostics_hang_program vantrel sample_scenarios)
endif()
