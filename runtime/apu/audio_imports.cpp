// The five XAudio imports of xboxkrnl.exe: the render-driver client and the category volumes,
// which never change.

#include "runtime/apu/audio_output.h"
#include "runtime/kernel/import.h"
#include "runtime/kernel/memory.h"

namespace apu {
namespace {

uint32_t RegisterClient(kernel::Required<const uint8_t> record, uint8_t* handle) {
  return RegisterRenderDriverClient(record.get(), handle);
}

uint32_t UnregisterClient(uint32_t /*handle*/) {
  UnregisterRenderDriverClient();
  return 0;
}

uint32_t SubmitFrame(uint32_t /*handle*/, kernel::GuestAddress block) {
  // A block reaching past the end of the guest space counts as none.
  const bool readable = block.value != 0 && kernel::IsGuestRange(block.value, kBlockBytes);
  return SubmitRenderDriverFrame(readable ? kernel::HostAddress(block.value) : nullptr);
}

uint32_t GetCategoryVolumeChangeMask(uint32_t, uint8_t* mask) {
  if (mask != nullptr) kernel::StoreBig32(mask, 0);  // no category volume ever changes
  return 0;
}

uint32_t GetCategoryVolume(uint32_t, uint8_t* volume) {
  if (volume != nullptr) kernel::StoreBig32(volume, 0x3F800000);  // 1.0
  return 0;
}

}  // namespace
}  // namespace apu

DFMNW_IMPORT(XAudioRegisterRenderDriverClient, apu::RegisterClient)
DFMNW_IMPORT(XAudioUnregisterRenderDriverClient, apu::UnregisterClient)
DFMNW_IMPORT(XAudioSubmitRenderDriverFrame, apu::SubmitFrame)
DFMNW_IMPORT(XAudioGetVoiceCategoryVolumeChangeMask, apu::GetCategoryVolumeChangeMask)
DFMNW_IMPORT(XAudioGetVoiceCategoryVolume, apu::GetCategoryVolume)
