// The renderer's entry points. Each asks the test stand-in first. Without a Vulkan context
// set-up fails quietly, jobs run at once, submits, draws, shader loads and frame ends do
// nothing, Z-pass reports and captures are left to the command processor, counters are zero.

#include <atomic>
#include <utility>

#include "gpu/renderer/draw.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frame_stats.h"
#include "gpu/renderer/front_capture.h"
#include "gpu/renderer/gpu_done.h"
#include "gpu/renderer/occlusion.h"
#include "gpu/renderer/renderer.h"
#include "gpu/renderer/setup.h"
#include "gpu/renderer/shader_cache.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/testing.h"
#include "video/present_checks.h"

namespace gpu::renderer {
namespace {

std::atomic<TestRenderer*> g_test_renderer{nullptr};

TestRenderer* Test() { return g_test_renderer.load(std::memory_order_acquire); }

// Video output can't link the renderer; it tells the saved frame's path through this.
const bool g_frame_saved_listener = (video::SetFrameSavedListener(&LogZpdCounts), true);

}  // namespace

std::atomic<uint64_t> PipelinesBuilt{0};
std::atomic<uint8_t> FatalExit{0};

void SetTestRenderer(TestRenderer* renderer) { g_test_renderer.store(renderer, std::memory_order_release); }

bool Initialize(RegisterFile& registers) {
  if (TestRenderer* test = Test()) return test->Initialize(registers);
  return InitializeBody(registers);
}

void SubmitNow() {
  if (TestRenderer* test = Test()) return test->SubmitNow();
  // This body, the other submits, RunWhenGpuDone and CaptureFrontBuffer are called without a
  // RendererOn test, so the off case rests with the bodies.
  SubmitNowBody();
}

void SubmitIfIdle() {
  if (TestRenderer* test = Test()) return test->SubmitIfIdle();
  SubmitIfIdleBody();
}

void SubmitIfDue() {
  if (TestRenderer* test = Test()) return test->SubmitIfDue();
  SubmitIfDueBody();
}

void SubmitAndWaitIdle() {
  if (TestRenderer* test = Test()) return test->SubmitAndWaitIdle();
  SubmitAndWaitIdleBody();
}

void RunWhenGpuDone(GpuJob job) {
  // The job is moved into exactly one taker; the return keeps the line below from passing on a
  // moved-from job.
  if (TestRenderer* test = Test()) return test->RunWhenGpuDone(std::move(job));
  RunWhenGpuDoneBody(std::move(job));
}

void Draw(uint32_t initiator, uint32_t indexBase, uint32_t indexSize) {
  if (TestRenderer* test = Test()) return test->Draw(initiator, indexBase, indexSize);
  DrawBody(initiator, indexBase, indexSize);
}

void LoadShader(uint32_t type, const uint32_t* microcode, uint32_t dwordCount) {
  if (TestRenderer* test = Test()) return test->LoadShader(type, microcode, dwordCount);
  if (type >= 2 || dwordCount == 0 || !RendererOn()) return;
  LoadShaderBody(type, microcode, dwordCount);
}

bool ReportZpd(uint32_t address) {
  if (TestRenderer* test = Test()) return test->ReportZpd(address);
  // The body isn't asked while the renderer is off; false leaves the report to the caller.
  return RendererOn() && ReportZpdBody(address);
}

bool CaptureFrontBuffer(const uint32_t* fetchConstant, uint32_t width, uint32_t height, float inBetweenTime,
                        uint32_t passThrough0, uint32_t passThrough1) {
  if (TestRenderer* test = Test())
    return test->CaptureFrontBuffer(fetchConstant, width, height, inBetweenTime, passThrough0, passThrough1);
  return CaptureFrontBufferBody(fetchConstant, width, height, inBetweenTime, passThrough0, passThrough1);
}

void EndFrame(uint64_t frame) {
  if (TestRenderer* test = Test()) return test->EndFrame(frame);
  if (RendererOn()) EndFrameBody(frame);
}

void LogHitch(uint64_t frame, double frameMs, uint32_t vblanks) {
  if (TestRenderer* test = Test()) return test->LogHitch(frame, frameMs, vblanks);
  if (RendererOn()) LogHitchBody(frame, frameMs, vblanks);
}

void SetFrameTimes(const FrameTimes& times) {
  if (TestRenderer* test = Test()) return test->SetFrameTimes(times);
  if (RendererOn()) StoreFrameTimes(times);
}

// The main thread's overlay: the last figures handed over, zeros while none were.
FrameTimes GetFrameTimes() { return LoadFrameTimes(); }

void SnapshotPassCounters(RenderCounters& counters) {
  if (TestRenderer* test = Test()) return test->SnapshotPassCounters(counters);
  if (!RendererOn()) {
    // Every field is overwritten, so a struct the caller uses again can't keep figures from an
    // earlier call.
    counters = {};
    return;
  }
  SnapshotPassCountersBody(counters);
}

bool GpuTimed() { return Test() == nullptr && RendererOn() && TheRenderer().timestampPool != VK_NULL_HANDLE; }

void GetCounters(ScaledCounters& counters) {
  if (TestRenderer* test = Test()) return test->GetCounters(counters);
  if (!RendererOn()) {
    counters = {};
    return;
  }
  GetCountersBody(counters);
}

void GetMemoryBudget(MemoryUse& use) {
  if (TestRenderer* test = Test()) return test->GetMemoryBudget(use);
  if (!RendererOn()) {
    use = {};
    return;
  }
  GetMemoryBudgetBody(use);
}

void LogZpdCounts(const char* label) {
  // Video output reaches this through the listener registered above, with the saved frame's path
  // as the label.
  if (TestRenderer* test = Test()) return test->LogZpdCounts(label);
  if (RendererOn()) LogZpdCountsBody(label);
}

}  // namespace gpu::renderer
