#pragma once
// A stand-in for the renderer in unit tests (tests only). While one is installed, every call
// of renderer.h goes to it instead of the renderer's own body.

#include "gpu/renderer/renderer.h"

namespace gpu::renderer {

class TestRenderer {
 public:
  virtual ~TestRenderer() = default;
  virtual bool Initialize(RegisterFile& registers) = 0;
  virtual void SubmitNow() = 0;
  virtual void SubmitIfIdle() = 0;
  virtual void SubmitIfDue() = 0;
  virtual void SubmitAndWaitIdle() = 0;
  virtual void RunWhenGpuDone(GpuJob job) = 0;
  virtual void Draw(uint32_t initiator, uint32_t indexBase, uint32_t indexSize) = 0;
  virtual void LoadShader(uint32_t type, const uint32_t* microcode, uint32_t dwordCount) = 0;
  virtual bool ReportZpd(uint32_t address) = 0;
  virtual bool CaptureFrontBuffer(const uint32_t* fetchConstant, uint32_t width, uint32_t height,
                                  float inBetweenTime, uint32_t passThrough0, uint32_t passThrough1) = 0;
  virtual void EndFrame(uint64_t frame) = 0;
  virtual void LogHitch(uint64_t frame, double frameMs, uint32_t vblanks) = 0;
  virtual void SetFrameTimes(const FrameTimes& times) = 0;
  virtual void SnapshotPassCounters(RenderCounters& counters) = 0;
  virtual void GetCounters(ScaledCounters& counters) = 0;
  virtual void GetMemoryBudget(MemoryUse& use) = 0;
  virtual void LogZpdCounts(const char* label) = 0;
};

// Installs `renderer` (null: the renderer's own bodies again). Install before the command
// processor's thread starts and keep it alive while any thread may call the renderer.
void SetTestRenderer(TestRenderer* renderer);

}  // namespace gpu::renderer
