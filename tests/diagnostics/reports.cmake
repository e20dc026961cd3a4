# The system summary, the frame tap and the bug report.
vantrel_test(NAME diagnostics_system_summary
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_summary_test.cpp
  LIBS vk_diagnostics
  LABELS unit)

vantrel_test(NAME diagnostics_frame_tap
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_tap_test.cpp
  LIBS vk_diagnostics
  LABELS unit threaded)

find_package(PNG REQUIRED)
vantrel_test(NAME diagnostics_bug_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bug_report_test.cpp
  LIBS vk_diagnostics
  LABELS unit e2e
  TIMEOUT 300)
if(TARGET test_diagnostics_bug_report)
  target_link_libraries(test_diagnostics_bug_report PRIVATE PNG::PNG)
endif()

# The summary as a headless run of the sample title logs it (the built program, by its path).
if(VANTREL_BUILD_TESTS AND TARGET sample_scenarios)
  vantrel_test(NAME diagnostics_system_summary_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_summary_run_test.cpp
    LIBS vk_diagnostics LABELS e2e
    ENV "VANTREL_PROGRAM=$<TARGET_FILE:vantrel>")
  add_dependencies(test_diagnostics_system_summary_run vantrel sample_scenarios)
endif()
