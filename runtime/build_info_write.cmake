# Writes the build identity's generated source: run by the build (cmake -P) on every build, so
# that the commit and the build time are those of the build, not of the configuration. The
# file is rewritten only when its text changes, so an unchanged build compiles nothing.
# Takes: TEMPLATE, OUTPUT, ROOT (the source tree), VERSION, CHANNEL, BUILD_TYPE and
# GIT_EXECUTABLE (may be empty). SOURCE_DATE_EPOCH, when set, fixes the build time.
string(TIMESTAMP VANTREL_BUILD_TIME "%Y-%m-%d %H:%M UTC" UTC)
set(VANTREL_BUILD_VERSION "${VERSION}")
set(VANTREL_BUILD_CHANNEL "${CHANNEL}")
set(VANTREL_BUILD_TYPE "${BUILD_TYPE}")
set(VANTREL_BUILD_COMMIT "unknown")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${ROOT} OUTPUT_VARIABLE commit RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(result EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    set(VANTREL_BUILD_COMMIT ${commit})
  endif()
endif()
# configure_file leaves a file whose text is unchanged as it is, time stamp included.
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
