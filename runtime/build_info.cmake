# Build identity: the fields that build_info.cpp reports. The version, the channel and the
# build type come from the configuration; the commit and the build time are taken by every
# build (build_info_write.cmake), so a rebuild after a new commit reports that commit.
# Sets VANTREL_BUILD_INFO_SOURCE to the generated source file and makes the target
# vantrel_build_info that writes it.
string(TIMESTAMP vantrel_build_date "%Y-%m-%d" UTC)
set(VANTREL_CHANNEL "Linux beta ${vantrel_build_date}" CACHE STRING
  "Release channel and date shown in the build line")
find_package(Git QUIET)
set(VANTREL_BUILD_INFO_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/build_info_generated.cpp)
add_custom_target(vantrel_build_info
  COMMAND ${CMAKE_COMMAND}
    -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/build_info.cpp.in
    -DOUTPUT=${VANTREL_BUILD_INFO_SOURCE}
    -DROOT=${VANTREL_ROOT}
    -DVERSION=${PROJECT_VERSION}
    -DCHANNEL=${VANTREL_CHANNEL}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
    -P ${CMAKE_CURRENT_LIST_DIR}/build_info_write.cmake
  BYPRODUCTS ${VANTREL_BUILD_INFO_SOURCE}
  COMMENT "Build identity: this build's commit and time"
  VERBATIM)
