vantrel_test(NAME platform_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp
  LIBS vk_platform LABELS unit)
vantrel_test(NAME platform_folders SOURCES ${CMAKE_CURRENT_LIST_DIR}/folder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/known_folder_test.cpp LIBS vk_platform LABELS unit)
