# The crash road: frame names and the fixed writer.
vantrel_test(NAME diagnostics_crash_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_names_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit)

# The crash report: its text from records, and the probe program crashing for real.
vantrel_test(NAME diagnostics_crash_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_text_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit)

if(VANTREL_BUILD_TESTS)
  add_executable(test_helper_crash_probe ${CMAKE_CURRENT_LIST_DIR}/crash_probe.cpp)
  target_include_directories(test_helper_crash_probe PRIVATE ${VANTREL_ROOT})
  vantrel_link_whole(test_helper_crash_probe vk_diagnostics vk_platform vk_startup vk_guard
    vk_kernel)
  target_link_libraries(test_helper_crash_probe PRIVATE fmt::fmt Threads::Threads)
endif()
# e2e: the sanitizer builds keep fault handlers of their own.
vantrel_test(NAME diagnostics_crash_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_report_test.cpp
  LIBS vk_platform
  LABELS e2e
  ENV "CRASH_PROBE=$<TARGET_FILE:test_helper_crash_probe>"
  TIMEOUT 300)
if(TARGET test_diagnostics_crash_report)
  add_dependencies(test_diagnostics_crash_report test_helper_crash_probe)
endif()

# The built program, run by its path (not under the sanitizers: the guest space needs the
# address space they take).
if(VANTREL_BUILD_TESTS AND TARGET sample_scenarios)
  find_program(VANTREL_ADDR2LINE addr2line REQUIRED)
  find_program(VANTREL_OBJCOPY objcopy REQUIRED)
  vantrel_test(NAME diagnostics_crash_program
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_program_test.cpp
    LABELS e2e TIMEOUT 300
    ENV "VANTREL_PROGRAM=$<TARGET_FILE:vantrel>;ADDR2LINE=${VANTREL_ADDR2LINE};OBJCOPY=${VANTREL_OBJCOPY}")
  add_dependencies(test_diagnostics_crash_program vantrel sample_scenarios)
endif()

# The check of earlier sessions over logs-folder fixtures.
vantrel_test(NAME diagnostics_crash_earlier_sessions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/earlier_sessions_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit)
