/*
 * Explains in text which pages of a texture were written after its load, and by whom.
 * LogDirtyPages asks the guard for the pages stamped later than the texture's write sequence, then
 * turns each page's writer record into a reason. It prints details for the first few pages and
 * totals for all of them, and for resolve writers it adds what the upload log knows of the
 * destination.
 */
#include "gpu/renderer/dirty_pages.h"

#include <fmt/format.h>

#include <map>
#include <string_view>
#include <vector>

#include "gpu/guard/guard.h"
#include "gpu/renderer/state.h"
#include "gpu/renderer/texture.h"
#include "gpu/renderer/upload_log.h"

namespace gpu::renderer {
namespace {

// Counts 4 KiB pages: address 0x1FFF with length 2 touches pages 1 and 2, so the result is 2. Zero
// is handled apart because length - 1 would wrap.
uint32_t PagesTouched(uint32_t address, uint32_t length) {
  return length == 0 ? 0 : ((address + length - 1) >> 12) - (address >> 12) + 1;
}

// Subtracting after the first test avoids base + length, which could wrap at the top of the
// address space.
bool Inside(uint32_t address, uint32_t base, uint32_t length) {
  return address >= base && address - base < length;
}

}  // namespace

const char* DirtyPageReason(uint32_t kind, bool faultInTexture) {
  switch (kind) {
    case guard::kWriterCpuFault: return faultInTexture ? "cpu-fault" : "cpu-fault-nbr";
    case guard::kWriterResolve: return "resolve";
    case guard::kWriterHostWrite: return "host-write";
    case guard::kWriterGpuStore: return "gpu-store";
    case guard::kWriterRange: return "range";
    case guard::kWriterCompared: return "compared";
    case guard::kWriterUnverified: return "unverified";
    default: return "none";
  }
}

void LogDirtyPages(std::string& out, const Texture& texture, std::set<std::string>& reasons) {
  const uint32_t basePages = PagesTouched(texture.base, texture.length);
  const uint32_t mipPages = PagesTouched(texture.mipAddress, texture.mipLength);
  // Room for the case where every page is dirty; it is cut to the real count below.
  std::vector<uint32_t> dirty(size_t{basePages} + mipPages);
  const size_t dirtyBase =
      guard::PagesWrittenSince(texture.base, texture.length, texture.writeSequence, dirty.data(), basePages);
  // Writes directly behind the base pages found, so the list has no gap.
  const size_t dirtyMips = guard::PagesWrittenSince(texture.mipAddress, texture.mipLength, texture.writeSequence,
                                                    dirty.data() + dirtyBase, mipPages);
  dirty.resize(dirtyBase + dirtyMips);
  out += fmt::format("dirty {}/{} pages, mips {}/{}:", dirtyBase, basePages, dirtyMips, mipPages);
  const uint64_t frame = TheRenderer().frame;
  std::map<std::string_view, uint32_t> counts;
  for (size_t i = 0; i < dirty.size(); ++i) {
    const guard::PageWriter writer = guard::PageInfo(dirty[i]);
    const bool inTexture = Inside(writer.address, texture.base, texture.length) ||
                           Inside(writer.address, texture.mipAddress, texture.mipLength);
    const char* reason = DirtyPageReason(writer.kind, inTexture);
    ++counts[reason];
    // Only the first four pages are spelled out, but the count above has already included this
    // one.
    if (i >= 4) continue;
    std::string detail;
    if (writer.kind == guard::kWriterResolve)
      detail = fmt::format(" dest {:08X} {}", writer.address, DescribeResolveDest(writer.address));
    else if (writer.kind != guard::kWriterNone)
      detail = fmt::format(" at {:08X}{}", writer.address,
                           writer.extra != 0 ? fmt::format(" pc +{:X}", writer.extra) : std::string());
    // The age keeps 28 bits, so frame 0x10000002 against a tag of 1 prints as 1 frame.
    out += fmt::format(" [{:08X} {}{} -{}f]", dirty[i], reason, detail, (frame - writer.tag) & 0xFFFFFFF);
  }
  out += " |";
  for (const auto& [reason, count] : counts) {
    out += fmt::format(" {} {}", reason, count);
    reasons.emplace(reason);
  }
}

std::string DescribeResolveDest(uint32_t base) {
  const UploadLog* log = TheUploadLog();
  if (log == nullptr) return "?";
  const auto found = log->resolveDests.find(base);
  if (found == log->resolveDests.end()) return "?";
  if (!found->second.unfusedReason) return "fused";
  return "unfused: " + *found->second.unfusedReason;
}

}  // namespace gpu::renderer
