# The crash handlers and the orderly roads out: each case ends a process, so each runs in
# this child program with its own data folder.
if(VANTREL_BUILD_TESTS)
  add_executable(test_helper_crash_handlers ${CMAKE_CURRENT_LIST_DIR}/crash_handlers_helper.cpp)
  target_include_directories(test_helper_crash_handlers PRIVATE ${VANTREL_ROOT})
  vantrel_link_whole(test_helper_crash_handlers vk_diagnostics vk_platform vk_startup vk_guard
    vk_kernel)
  target_link_libraries(test_helper_crash_handlers PRIVATE fmt::fmt Threads::Threads)
endif()

vantrel_test(NAME platform_crash_handlers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_handlers_test.cpp
  LIBS vk_platform
  LABELS unit
  ENV "CRASH_HANDLERS_HELPER=$<TARGET_FILE:test_helper_crash_handlers>"
  TIMEOUT 300)
if(TARGET test_platform_crash_handlers)
  add_dependencies(test_platform_crash_handlers test_helper_crash_handlers)
endif()
