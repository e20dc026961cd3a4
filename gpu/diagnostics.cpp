/*
 * Builds text for finding out why the GPU side is stuck, and writes shader microcode to files on
 * request. The hang report joins the current register or memory wait, the ring's position, a few
 * counters and the last packets run. It reads state that other threads keep changing, so its
 * values may come from slightly different moments. Shader dumps stand apart from this and are
 * named by a hash of their content.
 */
#include "gpu/diagnostics.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "gpu/command_processor.h"
#include "gpu/executor.h"
#include "gpu/guest_words.h"
#include "gpu/pm4.h"
#include "gpu/reader.h"
#include "gpu/register_file.h"
#include "platform/clock.h"
#include "runtime/kernel/memory.h"

namespace gpu {
namespace {

// Indexed by the low three bits of the wait's info word, so the order must follow that encoding.
constexpr const char* kCompareNames[8] = {"never", "<", "<=", "==", "!=", ">=", ">", "always"};

struct RingView {
  uint32_t base, size, readIndex;
};

// Never blocks: a diagnostics thread may ask while "dfmnw-cp" is stuck holding the mutex.
RingView ReadRing() {
  RingState& ring = Ring();
  std::unique_lock lock(ring.mutex, std::try_to_lock);
  if (lock.owns_lock()) return {ring.base, ring.size, ring.readIndex};
  // Without the lock the three fields are loaded one by one, so during a new ring set-up they may
  // mix old and new values. That is good enough for a report.
  return {std::atomic_ref<uint32_t>(ring.base).load(std::memory_order_relaxed),
          std::atomic_ref<uint32_t>(ring.size).load(std::memory_order_relaxed),
          std::atomic_ref<uint32_t>(ring.readIndex).load(std::memory_order_relaxed)};
}

}  // namespace

std::string DescribeHangState() {
  std::string text;
  const ExecutorState& state = Executor();
  // A start of 0 means no wait is in progress.
  const int64_t start = WaitStartNs();
  if (start != 0) {
    const uint32_t info = state.wait.info.load(std::memory_order_relaxed);
    const uint32_t pollWord = state.wait.pollWord.load(std::memory_order_relaxed);
    // Bit 4 selects memory over a register: info 0x13 is a memory wait with comparison 3, "==".
    const bool memory = (info >> 4) & 1;
    // The polled word is read afresh here, so the value shown can already satisfy the comparison.
    // The modulo keeps a register index inside the register file.
    const uint32_t value = memory ? ReadGuestWord(pollWord)
                                  : std::atomic_ref<uint32_t>(Registers().values[pollWord % kRegisterCount])
                                        .load(std::memory_order_relaxed);
    text += fmt::format("In a WAIT_REG_MEM for {:.1f} s: {} {:08X}: value {:08X} & mask {:08X} {} ref {:08X}{}\n",
                        static_cast<double>(platform::MonotonicNs() - start) / 1e9, memory ? "memory" : "register",
                        pollWord, value, state.wait.mask.load(std::memory_order_relaxed), kCompareNames[info & 7],
                        state.wait.reference.load(std::memory_order_relaxed),
                        HoldWaits.load(std::memory_order_relaxed) ? " (DFMNW_TEST_HANG)" : "");
  } else {
    text += "Not in a WAIT_REG_MEM.\n";
  }
  const RingView ring = ReadRing();
  // Taken from the word the game itself stores, so it can be ahead of the batch being run. The
  // read index moves only after a batch ends, so during a hang it still shows where that batch
  // began.
  const uint32_t writeIndex = kernel::LoadBig32(MirrorWord(kRegWritePointer));
  text += fmt::format("Frames {}, draws {}, guest vblanks {}; ring buffer {:08X} ({} bytes), read index {} of write index {}\n",
                      GetFrameCount(), state.draws.load(std::memory_order_relaxed),
                      GuestVblanks.load(std::memory_order_relaxed), ring.base, ring.size, ring.readIndex, writeIndex);
  text += FormatRecentPackets();
  return text;
}

std::string FormatRecentPackets() {
  std::string text = "[gpu] last packets (oldest first):\n";
  const RecentPacketRing& ring = RecentPackets();
  const uint32_t counter = ring.counter.load(std::memory_order_relaxed);
  for (uint32_t k = 0; k < 64; ++k) {
    // The slot at the counter is the oldest one: with a counter of 70 the walk starts at slot 6,
    // wraps after 63 and ends at slot 5.
    const RecentPacket& entry = ring.entries[(counter + k) & 63];
    const uint32_t header = entry.header.load(std::memory_order_relaxed);
    // A zero header is taken as a slot not yet filled.
    if (header == 0) continue;
    // The top two bits are the packet type; types 1 and 2 match neither branch and are left out. A
    // type 0 header of 0x00021921 prints register 1921 and count 3, as the field holds the count
    // less one.
    if (header < 0x40000000) {
      text += fmt::format("  type0 reg {:04X} count {}\n", header & 0x7FFF, ((header >> 16) & 0x3FFF) + 1);
    } else if (header >= 0xC0000000) {
      text += fmt::format("  type3 op {:02X} count {}: {:08X} {:08X} {:08X} {:08X}\n", pm4::Type3Opcode(header),
                          pm4::DataDwords(header), entry.data[0].load(std::memory_order_relaxed),
                          entry.data[1].load(std::memory_order_relaxed), entry.data[2].load(std::memory_order_relaxed),
                          entry.data[3].load(std::memory_order_relaxed));
    }
  }
  return text;
}

void PrintRecentPackets() { std::fputs(FormatRecentPackets().c_str(), stderr); }

// FNV-1a taken a dword at a time instead of by bytes. The type goes into the seed, so equal
// microcode used for both shader types gets two keys.
uint64_t ShaderKey(uint32_t type, const uint32_t* microcode, uint32_t dwordCount) {
  uint64_t h = 0xCBF29CE484222325ull ^ type;
  for (uint32_t k = 0; k < dwordCount; ++k) {
    uint32_t word;
    std::memcpy(&word, microcode + k, 4);  // little-endian host: the guest's dword byte-swapped
    h = (h ^ word) * 0x100000001B3ull;
  }
  return h;
}

void DumpShader(uint32_t type, const uint32_t* microcode, uint32_t dwordCount) {
  // Read once, at the first call; later changes to the environment have no effect.
  static const char* const folder = std::getenv("DFMNW_DUMP_SHADERS");
  if (dwordCount == 0 || microcode == nullptr || folder == nullptr) return;
  const uint64_t key = ShaderKey(type, microcode, dwordCount);
  static std::mutex mutex;
  static std::unordered_set<uint64_t> written;
  std::lock_guard lock(mutex);
  // The key is recorded before the file is opened, so each shader gets one attempt per run, even
  // when that attempt fails. The lock is held through the write, so dumps from several threads go
  // one after another.
  if (!written.insert(key).second) return;
  char path[512];
  const int length = std::snprintf(path, sizeof path, "%s/%s_%016llx.bin", folder, type == 0 ? "vs" : "ps",
                                   static_cast<unsigned long long>(key));
  // A cut path would name another file.
  if (length < 0 || length >= static_cast<int>(sizeof path)) return;
  if (FILE* file = std::fopen(path, "wb")) {
    std::fwrite(microcode, 4, dwordCount, file);
    std::fclose(file);
  }
}

}  // namespace gpu
