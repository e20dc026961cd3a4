// Upscale comparisons (see upscale_compare.h).

#include "video/upscale_compare.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace video {
namespace {

// The whole text must be the number: the name becomes part of a path.
bool ReadSharpening(const std::string& text, float& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtof(text.c_str(), &end);
  // strtof stops at the first character it can't use, so "0.5x" is refused here. By then out has
  // been written, which does no harm as the caller drops the entry.
  return end == text.c_str() + text.size();
}

bool ParseItem(const std::string& item, UpscaleCompareEntry& entry) {
  const std::size_t colon = item.find(':');
  // Without a colon, find gives npos and substr takes the whole item.
  const std::string kind = item.substr(0, colon);
  if (kind == "bicubic") {
    entry.kind = 0;
  } else if (kind == "linear") {
    entry.kind = 1;
  } else if (kind == "source") {
    entry.kind = 1;
    entry.atSourceSize = true;
  } else if (kind == "fsr1") {
    entry.kind = 2;
  } else {
    return false;
  }
  // Without a colon the sharpening stays -1; "fsr1:" with nothing after it is refused.
  if (colon != std::string::npos && !ReadSharpening(item.substr(colon + 1), entry.sharpening)) return false;
  entry.name = item;
  // A colon isn't allowed in Windows file names: "fsr1:0.5" becomes "fsr1-0.5".
  for (char& c : entry.name) {
    if (c == ':') c = '-';
  }
  return true;
}

}  // namespace

std::vector<UpscaleCompareEntry> ParseUpscaleCompare(const char* text) {
  std::vector<UpscaleCompareEntry> entries;
  // An unset variable gives an empty list silently, while an empty text is one empty item and is
  // reported, as is the gap in "linear,,fsr1".
  if (text == nullptr) return entries;
  std::string_view rest(text);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    UpscaleCompareEntry entry;
    if (ParseItem(item, entry)) {
      entries.push_back(std::move(entry));
    } else {
      std::fprintf(stderr,
                   "[video] DFMNW_UPSCALE_COMPARE: \"%s\" isn't bicubic, linear, fsr1[:<sharpening>] or source\n",
                   item.c_str());
    }
    // Tested after the item is handled so that the last one, which has no comma behind it, isn't
    // lost.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return entries;
}

const std::vector<UpscaleCompareEntry>& UpscaleCompareList() {
  static const std::vector<UpscaleCompareEntry> list = ParseUpscaleCompare(std::getenv("DFMNW_UPSCALE_COMPARE"));
  return list;
}

}  // namespace video
