/*
 * Turns VK_ERROR_DEVICE_LOST into a process exit; other results simply return.
 */
#include "video/device_lost.h"

#include "diagnostics/process_end.h"

namespace video {

void EndOnLostDevice() { diag::QuitProcess(1); }

void EndIfDeviceLost(VkResult result) {
  if (result == VK_ERROR_DEVICE_LOST) EndOnLostDevice();
}

}  // namespace video
