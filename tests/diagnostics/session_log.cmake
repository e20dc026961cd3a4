# Session log and thread registry.

# The session log takes over standard error, so its scenarios run in this child program.
if(VANTREL_BUILD_TESTS)
  add_executable(test_helper_session_log ${CMAKE_CURRENT_LIST_DIR}/session_log_helper.cpp)
  target_include_directories(test_helper_session_log PRIVATE ${VANTREL_ROOT})
  vantrel_link_whole(test_helper_session_log vk_diagnostics vk_platform vk_startup)
  target_link_libraries(test_helper_session_log PRIVATE fmt::fmt Threads::Threads)
endif()

vantrel_test(NAME session_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_log_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit threaded
  ENV "SESSION_LOG_HELPER=$<TARGET_FILE:test_helper_session_log>"
  TIMEOUT 600)
if(TARGET test_session_log)
  add_dependencies(test_session_log test_helper_session_log)
endif()

vantrel_test(NAME session_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_files_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit)

vantrel_test(NAME thread_registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_registry_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit threaded)
