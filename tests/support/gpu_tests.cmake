# Window and GPU tests run on lavapipe, whatever other drivers are installed, with the Khronos
# validation layer on. Lavapipe's ICD file is looked for where the Vulkan loader looks.
find_file(VANTREL_LAVAPIPE_ICD lvp_icd.json
  PATHS /usr/local/share/vulkan/icd.d /usr/share/vulkan/icd.d /etc/vulkan/icd.d
  NO_DEFAULT_PATH)
if(NOT VANTREL_LAVAPIPE_ICD)
  # The graphics tests need a device: without one they would fail, never pass by skipping.
  message(FATAL_ERROR "lavapipe's lvp_icd.json isn't in the Vulkan loader's ICD folders: "
    "install mesa-vulkan-drivers (scripts/install-deps.sh)")
endif()

# A driver whose hardware the build machines lack: the loader loads it and it lists no device.
find_file(VANTREL_ABSENT_HARDWARE_ICD NAMES intel_icd.json radeon_icd.json
  PATHS /usr/local/share/vulkan/icd.d /usr/share/vulkan/icd.d /etc/vulkan/icd.d
  NO_DEFAULT_PATH)

# vantrel_gpu_test(NAME <name> SOURCES ... [LIBS ...] [ENV ...] [PROCESSORS n] [TIMEOUT s]
#                  [OWN_LAYER])
#   A test on the Vulkan device (and, through tests/support/xvfb_server.h, a private X
#   server): release build only (label e2e), and ctest counts the cores lavapipe takes. The
#   loader adds the validation layer through VK_INSTANCE_LAYERS, unless OWN_LAYER says the test
#   enables it itself (tests/gpu/vulkan_harness.*, which fails on the loader's warning too).
function(vantrel_gpu_test)
  cmake_parse_arguments(G "OWN_LAYER" "NAME;PROCESSORS;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT G_PROCESSORS)
    set(G_PROCESSORS 2)
  endif()
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT 300)
  endif()
  set(layers "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation")
  if(G_OWN_LAYER)
    set(layers "")
  endif()
  vantrel_test(NAME ${G_NAME} SOURCES ${G_SOURCES} LIBS ${G_LIBS} LABELS e2e TIMEOUT ${G_TIMEOUT}
    ENV "VK_DRIVER_FILES=${VANTREL_LAVAPIPE_ICD}" ${layers} ${G_ENV})
  if(TARGET test_${G_NAME})
    set_tests_properties(${G_NAME} PROPERTIES PROCESSORS ${G_PROCESSORS})
  endif()
endfunction()
