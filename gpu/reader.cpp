/*
 * Decodes PM4 packets and turns them into register writes or type-3 commands. ExecutePackets reads
 * a header, checks that the whole packet is there, records it among the recent packets and
 * dispatches by type. Handlers take their data by advancing the reader's one offset, so a handler
 * that consumes too little or too much makes the next loop decode the wrong dword as a header.
 */
#include "gpu/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/options.h"
#include "gpu/pm4.h"
#include "gpu/register_file.h"
#include "gpu/testing.h"
#include "runtime/kernel/memory.h"

namespace gpu {
namespace {

// Raised by a separate load and store, which loses no counts only while a single thread runs
// packets.
std::atomic<uint64_t> g_bulk_runs{0};

void Record(const Reader& reader, uint32_t header) {
  RecentPacketRing& ring = RecentPackets();
  const uint32_t at = ring.counter.load(std::memory_order_relaxed);
  RecentPacket& entry = ring.entries[at & 63];
  entry.header.store(header, std::memory_order_relaxed);
  uint32_t data[4] = {};
  if (pm4::Type(header) == 3) {
    // Peek leaves the offset alone, so ExecuteType3 still finds all its data.
    const uint32_t peeked = std::min<uint32_t>(pm4::DataDwords(header), 4);
    for (uint32_t k = 0; k < peeked; ++k) data[k] = reader.Peek(k);
  }
  for (uint32_t k = 0; k < 4; ++k) entry.data[k].store(data[k], std::memory_order_relaxed);
  ring.counter.store(at + 1, std::memory_order_relaxed);
}

void RunType0(Reader& reader, uint32_t header) {
  const uint32_t first = pm4::Type0First(header);
  const uint32_t count = pm4::Type0Count(header);
  if (pm4::Type0OneRegister(header)) {
    for (uint32_t k = 0; k < count; ++k) WriteRegister(first, reader.Read());
    return;
  }
  // Read before main: bit 0 of DFMNW_CP_OPT.
  static const bool bulkRunsOn = ReadCpOpt() & 1;
  // The copy needs the run in one piece: in a 64-byte ring at offset 56, a run of 2 ends at 64 and
  // is copied, while a run of 3 would wrap and goes dword by dword below.
  if (BulkRunAllowedFast(first, count, bulkRunsOn) && uint64_t{reader.readOffset} + 4 * count <= reader.size) {
    CopyRegisterRun(first, reinterpret_cast<const uint32_t*>(reader.buffer + reader.readOffset), count);
    g_bulk_runs.store(g_bulk_runs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    reader.readOffset += 4 * count;
    // Wraps as ReadRaw does; an offset left equal to the size would make the next read start past
    // the buffer.
    if (reader.readOffset == reader.size) reader.readOffset = 0;
    return;
  }
  for (uint32_t k = 0; k < count; ++k) WriteRegister(first + k, reader.Read());
}

// The first time in a run, says where an indirect buffer was cut short.
void ReportCutIndirectBuffer(const Reader& reader, uint32_t headerOffset) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  std::fprintf(stderr,
               "[gpu] INDIRECT_BUFFER %08X (%u dwords): the packet at dword %u runs past its end; the rest is "
               "skipped\n",
               kernel::GuestAddressOf(reader.buffer), reader.endOffset / 4, headerOffset / 4);
}

// A ring holds at most size / 4 - 1 unread dwords, so a packet of more never becomes whole.
bool LongerThanTheRing(const Reader& reader, uint32_t header) {
  // Equal offsets mean empty, so a 32-byte ring holds 7 unread dwords: a header with 6 data dwords
  // fits, one with 7 gives 8 >= 8 and doesn't.
  return !reader.indirect && uint64_t{pm4::DataDwords(header)} + 1 >= reader.size / 4;
}

}  // namespace

uint32_t Reader::ReadRaw() {
  uint32_t word;
  std::memcpy(&word, buffer + readOffset, 4);
  readOffset += 4;
  if (readOffset >= size) readOffset = 0;
  return word;
}

uint32_t Reader::Peek(uint32_t index) const {
  // Subtraction, not a division: a packet's dwords lie at most one size ahead.
  uint64_t at = uint64_t{readOffset} + 4ull * index;
  while (at >= size) at -= size;
  uint32_t word;
  std::memcpy(&word, buffer + at, 4);
  return __builtin_bswap32(word);
}

uint32_t Reader::Available() const {
  // An end behind the read offset means the stretch wraps: size 64, read 56 and end 8 give 64 - 56
  // + 8 = 16 bytes, 4 dwords.
  const uint32_t bytes = endOffset >= readOffset ? endOffset - readOffset : size - readOffset + endOffset;
  return bytes / 4;
}

void Reader::Skip(uint32_t dwords) {
  readOffset = static_cast<uint32_t>((uint64_t{readOffset} + 4ull * dwords) % size);
}

bool Reader::FirstPacketComplete() const {
  if (readOffset == endOffset) return false;
  const uint32_t raw = Peek(0);
  // Available still counts the header here, so 3 data dwords need 4. ExecutePackets compares after
  // consuming the header, hence its different test.
  return raw == 0 || pm4::DataDwords(raw) < Available() || LongerThanTheRing(*this, raw);
}

void Reader::ExecutePackets(PPCContext& context) {
  stopped = false;
  while (readOffset != endOffset) {
    const uint32_t headerOffset = readOffset;
    const uint32_t raw = ReadRaw();
    // Zero would otherwise decode as a type-0 run writing one dword to register 0.
    if (raw == 0) continue;
    const uint32_t header = __builtin_bswap32(raw);
    const uint32_t type = pm4::Type(header);
    if (type == 2) continue;
    if (LongerThanTheRing(*this, header)) {
      // Damage: waiting for it would stop the ring for good. Its header is skipped.
      std::fprintf(stderr, "[gpu] ring packet %08X at %u: %u data words don't fit a ring of %u\n", header,
                   headerOffset / 4, pm4::DataDwords(header), size / 4);
      continue;
    }
    if (pm4::DataDwords(header) > Available()) {
      stopped = true;
      if (indirect) {
        ReportCutIndirectBuffer(*this, headerOffset);
        readOffset = endOffset;
      } else {
        // Nothing of the packet has run yet, so a later call can decode it again from its header.
        readOffset = headerOffset;
      }
      return;
    }
    Record(*this, header);
    if (type == 3) {
      ExecuteType3(*this, header, context);
    } else if (type == 1) {
      const uint32_t first = Read();
      const uint32_t second = Read();
      WriteRegister(pm4::Type1First(header), first);
      WriteRegister(pm4::Type1Second(header), second);
    } else {
      RunType0(*this, header);
    }
  }
}

uint64_t BulkRunsForTesting() { return g_bulk_runs.load(std::memory_order_relaxed); }

RecentPacketRing& RecentPackets() {
  static RecentPacketRing ring;
  return ring;
}

}  // namespace gpu
