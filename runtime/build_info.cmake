# Build identity: the fields that build_info.cpp reports, fixed when the build is configured.
# Sets VANTREL_BUILD_INFO_SOURCE to the generated source file.
set(VANTREL_BUILD_VERSION ${PROJECT_VERSION})
string(TIMESTAMP vantrel_build_date "%Y-%m-%d" UTC)
string(TIMESTAMP VANTREL_BUILD_TIME "%Y-%m-%d %H:%M UTC" UTC)
set(VANTREL_CHANNEL "Linux beta ${vantrel_build_date}" CACHE STRING
  "Release channel and date shown in the build line")
set(VANTREL_BUILD_CHANNEL ${VANTREL_CHANNEL})
set(VANTREL_BUILD_COMMIT "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${VANTREL_ROOT} OUTPUT_VARIABLE vantrel_commit
    RESULT_VARIABLE vantrel_git_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(vantrel_git_result EQUAL 0 AND vantrel_commit MATCHES "^[0-9a-f]+$")
    set(VANTREL_BUILD_COMMIT ${vantrel_commit})
  endif()
endif()
set(VANTREL_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(VANTREL_BUILD_INFO_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/build_info_configured.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.cpp.in ${VANTREL_BUILD_INFO_SOURCE} @ONLY)
