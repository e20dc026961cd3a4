# The crash road: frame names and the fixed writer.
vantrel_test(NAME diagnostics_crash_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_names_test.cpp
  LIBS vk_diagnostics vk_platform vk_startup
  LABELS unit)
