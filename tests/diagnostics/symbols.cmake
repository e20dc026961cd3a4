# The names: the ELF symbol reader on copies of a probe program, the names lock and the walks.
find_program(VANTREL_OBJCOPY objcopy REQUIRED)
if(VANTREL_BUILD_TESTS)
  add_executable(test_helper_symbols_probe ${CMAKE_CURRENT_LIST_DIR}/symbols_probe.cpp)
  target_include_directories(test_helper_symbols_probe PRIVATE ${VANTREL_ROOT})
  target_link_libraries(test_helper_symbols_probe PRIVATE vk_diagnostics Threads::Threads)
endif()
vantrel_test(NAME diagnostics_crash_symbols
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/symbols_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit
  ENV "SYMBOLS_PROBE=$<TARGET_FILE:test_helper_symbols_probe>;OBJCOPY=${VANTREL_OBJCOPY}")
if(TARGET test_diagnostics_crash_symbols)
  add_dependencies(test_diagnostics_crash_symbols test_helper_symbols_probe)
endif()

# Another thread's stack through the capture signal (not under ThreadSanitizer: it defers
# asynchronous signals).
vantrel_test(NAME diagnostics_crash_capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit)

# Blocking calls of registered threads carry on after the capture signal interrupts them.
vantrel_test(NAME diagnostics_crash_interrupted_calls
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interrupted_calls_test.cpp
  LIBS vk_diagnostics vk_kernel vk_cpu vk_guestcode vk_platform vk_xex vk_startup
  LABELS unit)
