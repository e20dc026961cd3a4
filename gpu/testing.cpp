/*
 * Clears each store in turn, holding the ring's and the pending stores' mutexes only for their own
 * blocks. The register file, its mirror, the bin masks and the frame timing are cleared by plain
 * writes, so no packet may be executing meanwhile.
 */
#include "gpu/testing.h"

#include <cstring>

#include "gpu/command_processor.h"
#include "gpu/cp_clock.h"
#include "gpu/executor.h"
#include "gpu/jobs.h"
#include "gpu/pending_stores.h"
#include "gpu/reader.h"
#include "gpu/register_file.h"

namespace gpu {

void ResetForTesting(bool markStarted) {
  RingState& ring = Ring();
  {
    std::lock_guard lock(ring.mutex);
    ring.base = ring.size = ring.readIndex = ring.generation = 0;
    ring.setUp = false;
  }
  ring.writeBackAddress.store(0);
  // Only set here: with false, a flag that is already up stays up.
  if (markStarted) ring.started.store(true);
  RegisterFile& file = Registers();
  std::memset(file.values, 0, sizeof file.values);
  // Raised, not cleared, so the zeroed constants count as changed.
  file.constantsDirty.store(1);
  std::memset(MirrorWord(0), 0, 4 * kRegisterCount);
  RecentPacketRing& recent = RecentPackets();
  for (RecentPacket& entry : recent.entries) {
    entry.header.store(0);
    for (auto& word : entry.data) word.store(0);
  }
  recent.counter.store(0);
  {
    StoreState& stores = PendingStores();
    std::lock_guard lock(stores.mutex);
    stores.stores.clear();
    stores.sequence = 0;
  }
  CpClocks& clocks = Clocks();
  clocks.busyTotal.store(0);
  clocks.excludedTotal.store(0);
  for (auto& total : clocks.kindTotals) total.store(0);
  clocks.busyMark.store(0);
  clocks.excludedMark.store(0);
  clocks.cpuTimed.store(false);
  clocks.idleCpuTotal.store(0);
  clocks.waitCpuTotal.store(0);
  ExecutorState& executor = Executor();
  // All ones, so mask AND select is nonzero and ExecuteType3 lets predicated packets run, bar the
  // swap, until a packet narrows them.
  executor.binMask = executor.binSelect = ~0ull;
  executor.draws.store(0);
  executor.frames.store(0);
  std::memset(executor.unhandled, 0, sizeof executor.unhandled);
  executor.wait.startNs.store(0);
  executor.timing = {};
  executor.indirectDepth = 0;
  EventCounter.store(0);
  GuestVblanks.store(0);
  HoldWaits.store(0);
  Interrupt().function.store(0);
  Interrupt().data.store(0);
}

}  // namespace gpu
