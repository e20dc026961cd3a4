#include "gpu/command_processor.h"

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/timeline.h"
#include "gpu/cp_clock.h"
#include "gpu/guard/guard.h"
#include "gpu/guest_words.h"
#include "gpu/reader.h"
#include "gpu/vsync.h"
#include "gpu/register_file.h"
#include "gpu/renderer/renderer.h"
#include "platform/clock.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/cpu/host_thread.h"
#include "runtime/cpu/suspend_gate.h"
#include "runtime/kernel/memory.h"

namespace gpu {
namespace {

struct InitialRegister {
  uint32_t index, value;
};
constexpr InitialRegister kInitialRegisters[] = {
    {0x0F00, 0x08100748}, {0x0F01, 0x0000200E}, {0x194C, 720}, {0x1951, 1}, {0x1961, 0x050002D0}};

void ThreadEntry(void*) { CommandProcessorThread(); }

// The write pointer's mirror word (big-endian), which the game stores after writing packets.
std::atomic_ref<uint32_t> WritePointerWord() {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(MirrorWord(kRegWritePointer)));
}

// The file's copy of the write pointer: written by set-ups on the game's threads and by
// "dfmnw-cp".
std::atomic_ref<uint32_t> WritePointerRegister() {
  return std::atomic_ref<uint32_t>(Registers().values[kRegWritePointer]);
}

void StoreWriteBack(uint32_t address, uint32_t word) {
  uint8_t* host = PhysicalHost(address);
  if ((address & 3) == 0) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(host)).store(word, std::memory_order_release);
  } else {
    std::memcpy(host, &word, 4);
  }
}

// The plain look first keeps the idle loop free of a locked instruction while nobody asks.
void TakeSubmitRequest() {
  if (SubmitRequest.load(std::memory_order_relaxed) != 0 && SubmitRequest.exchange(0) != 0) renderer::SubmitNow();
}

}  // namespace

RingState& Ring() {
  static RingState ring;
  return ring;
}

void InitializeRingBuffer(uint32_t address, uint32_t log2Size) {
  RingState& ring = Ring();
  const uint32_t size = 1u << ((log2Size + 3) & 31);
  const uint32_t base = address & kPhysicalMask;
  // A ring past the physical region would let the reader run off guest memory.
  if (size >= kernel::kPhysicalSize || uint64_t{base} + size > kernel::kPhysicalSize) {
    std::fprintf(stderr, "[gpu] ring buffer %08X, %u bytes doesn't fit in the 512 MB physical region: not used\n",
                 address, size);
    return;
  }
  {
    std::lock_guard lock(ring.mutex);
    ring.size = size;
    ring.readIndex = 0;
    WritePointerRegister().store(0, std::memory_order_relaxed);
    WritePointerWord().store(0, std::memory_order_relaxed);
    ring.base = base;
    ring.setUp = true;
    ++ring.generation;
  }
  std::fprintf(stderr, "[gpu] ring buffer %08X, %u bytes\n", address, size);
  if (ring.started.exchange(true)) return;
  for (const InitialRegister& initial : kInitialRegisters) {
    Registers().values[initial.index] = initial.value;
    kernel::StoreBig32(MirrorWord(initial.index), initial.value);
  }
  cpu::StartDetachedThread("dfmnw-cp", ThreadEntry, nullptr);
  StartVsyncThread();
}

void EnableReadPointerWriteBack(uint32_t address, uint32_t) {
  Ring().writeBackAddress.store(address & kPhysicalMask);
}

bool RunPollPass(PollState& state, PPCContext& context) {
  RingState& ring = Ring();
  uint32_t base, size, readIndex, word, generation;
  bool setUp;
  {
    std::lock_guard lock(ring.mutex);
    setUp = ring.setUp;
    base = ring.base;
    size = ring.size;
    readIndex = ring.readIndex;
    word = WritePointerWord().load(std::memory_order_acquire);
    generation = ring.generation;
  }
  const uint32_t writePointer = __builtin_bswap32(word);
  bool work = setUp && writePointer != readIndex && uint64_t{writePointer} * 4 < size;
  Reader reader;
  if (work) {
    reader = Reader::ForRing(PhysicalHost(base), size, readIndex * 4, writePointer * 4);
    // A batch that starts with an unfinished packet is no work: the game is still writing it.
    work = reader.FirstPacketComplete();
  }
  if (!work) {
    TakeSubmitRequest();
    renderer::SubmitIfDue();
    return false;
  }
  WritePointerRegister().store(writePointer, std::memory_order_relaxed);
  if (diag::TimelineArmed)
    diag::TimelineRecord(4, static_cast<uint32_t>((writePointer - readIndex) & (size / 4 - 1)));
  BeginCpBusy();
  reader.ExecutePackets(context);
  AccountCpBusy();
  if (diag::TimelineArmed) diag::TimelineRecord(5, 0);
  TakeSubmitRequest();
  renderer::SubmitIfIdle();
  {
    std::lock_guard lock(ring.mutex);
    if (ring.generation == generation) {
      ring.readIndex = reader.readOffset / 4;
      const uint32_t writeBack = ring.writeBackAddress.load();
      // Stopped at an unfinished packet: its header's index, in the write pointer's form.
      if (writeBack != 0) StoreWriteBack(writeBack, reader.stopped ? __builtin_bswap32(ring.readIndex) : word);
    }
  }
  state.lastWorkNs = platform::MonotonicNs();
  return true;
}

void IdleWait(PollState& state) {
  if (cpu::IsSuspended()) {
    cpu::WaitWhileSuspended();
    state.lastWorkNs = platform::MonotonicNs();
    return;
  }
  const int64_t idle = platform::MonotonicNs() - state.lastWorkNs;
  // The packets the game writes right behind a batch are picked up at once. For the rest of
  // the 2 ms a frame's later packets wait a short sleep at most: yielding all that time would
  // keep a processor busy for it after every batch, more than the batches themselves cost.
  if (idle < kCpYieldNs) {
    sched_yield();
    return;
  }
  if (idle <= 1'999'999) {
    const timespec step{0, kCpPollSleepNs};
    platform::NanoSleep(&step, nullptr);
    return;
  }
  // Whole milliseconds, rounded up: the 100 us deadline gives one 1 ms sleep.
  cpu::SleepForNs(100'000);
}

void CommandProcessorThread() {
  guard::MarkThreadGpuSide();
  MarkCommandProcessorThread();
  cpu::NameCurrentThread("dfmnw-cp");
  cpu::GuestContext context(2);
  renderer::Initialize(Registers());
  PollState state{platform::MonotonicNs()};
  // The CPU split of the "[cp-time]" line goes with the GPU's timestamps.
  const char* timing = std::getenv("DFMNW_GPU_TIMING");
  CpClocks& clocks = Clocks();
  clocks.cpuTimed.store(timing != nullptr && timing[0] == '1', std::memory_order_relaxed);
  for (;;) {
    if (RunPollPass(state, context.ppc)) continue;
    if (!clocks.cpuTimed.load(std::memory_order_relaxed)) {
      IdleWait(state);
      continue;
    }
    const uint64_t before = ThreadCpuNs();
    IdleWait(state);
    clocks.idleCpuTotal.fetch_add(ThreadCpuNs() - before, std::memory_order_relaxed);
  }
}

}  // namespace gpu
