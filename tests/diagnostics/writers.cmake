# Deflate, PNG and ZIP writers and user-folder scrubbing, checked against zlib, libpng,
# unzip and Python's zipfile.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
vantrel_test(NAME diagnostics_writers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/deflate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/png_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zip_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scrub_test.cpp
  LIBS vk_diagnostics vk_platform
  LABELS unit
  ENV "TZ=UTC")
# The outside decoders link normally (not whole-archive: libpng brings zlib along).
if(TARGET test_diagnostics_writers)
  target_link_libraries(test_diagnostics_writers PRIVATE PNG::PNG ZLIB::ZLIB)
endif()
